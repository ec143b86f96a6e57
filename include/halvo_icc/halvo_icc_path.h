/*
 * The libgphoto2 port path of a pass-through camera, shared by the halvo_icc port
 * library, which lists and opens such ports, and the service, which opens, recognises
 * and logs them: HALVO_ICC_PATH_PREFIX followed by the transport's camera id in decimal
 * ("usb:ICC,7"). Plain C, usable from C and C++; a string literal, so it joins a
 * format text by juxtaposition.
 */
#ifndef HALVO_ICC_PATH_H
#define HALVO_ICC_PATH_H

#define HALVO_ICC_PATH_PREFIX "usb:ICC,"

#endif /* HALVO_ICC_PATH_H */
