// The PTP operation and response codes the system sends, answers and waits on:
// one list for the pass-through transport, the simulated cameras, the camera
// simulator and their tests. The C port plug-in keeps the few it needs in an enum
// of its own that mirrors this list (plugin/halvo_icc_stream.c).
#pragma once

#include <cstdint>

namespace HVPTPOperation {

inline constexpr uint16_t kGetDeviceInfo = 0x1001;
inline constexpr uint16_t kOpenSession = 0x1002;
inline constexpr uint16_t kCloseSession = 0x1003;
inline constexpr uint16_t kGetStorageIDs = 0x1004;
inline constexpr uint16_t kGetStorageInfo = 0x1005;
inline constexpr uint16_t kGetNumObjects = 0x1006;
inline constexpr uint16_t kGetObjectHandles = 0x1007;
inline constexpr uint16_t kGetObjectInfo = 0x1008;
inline constexpr uint16_t kGetObject = 0x1009;
inline constexpr uint16_t kGetThumb = 0x100A;
inline constexpr uint16_t kDeleteObject = 0x100B;
inline constexpr uint16_t kInitiateCapture = 0x100E;
inline constexpr uint16_t kGetDevicePropDesc = 0x1014;
inline constexpr uint16_t kGetDevicePropValue = 0x1015;
inline constexpr uint16_t kSetDevicePropValue = 0x1016;
inline constexpr uint16_t kTerminateOpenCapture = 0x1018;
inline constexpr uint16_t kGetPartialObject = 0x101B;
inline constexpr uint16_t kInitiateOpenCapture = 0x101C;
// PTP 1.1 streams: libgphoto2's live view for a camera of no vendor it knows.
inline constexpr uint16_t kGetStreamInfo = 0x1024;
inline constexpr uint16_t kGetStream = 0x1025;
// Sony's property writes: same data phase as SetDevicePropValue.
inline constexpr uint16_t kSonySetControlDeviceA = 0x9205;
inline constexpr uint16_t kSonySetControlDeviceB = 0x9207;

}  // namespace HVPTPOperation

namespace HVPTPResponse {

inline constexpr uint16_t kOK = 0x2001;
inline constexpr uint16_t kGeneralError = 0x2002;
inline constexpr uint16_t kSessionNotOpen = 0x2003;
inline constexpr uint16_t kOperationNotSupported = 0x2005;
inline constexpr uint16_t kInvalidStorageID = 0x2008;
inline constexpr uint16_t kInvalidObjectHandle = 0x2009;
inline constexpr uint16_t kDevicePropNotSupported = 0x200A;
inline constexpr uint16_t kAccessDenied = 0x200F;
inline constexpr uint16_t kDeviceBusy = 0x2019;
inline constexpr uint16_t kInvalidDevicePropFormat = 0x201B;
inline constexpr uint16_t kInvalidDevicePropValue = 0x201C;
inline constexpr uint16_t kInvalidParameter = 0x201D;
inline constexpr uint16_t kSessionAlreadyOpen = 0x201E;

}  // namespace HVPTPResponse
