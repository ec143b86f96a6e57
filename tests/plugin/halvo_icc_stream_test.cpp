// The PTP-over-USB byte stream of the halvo_icc module: what libgphoto2's PTP driver
// writes and reads, against a fake transport table, through real libgphoto2_port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <gphoto2/gphoto2-port-result.h>

#include "tests/plugin/HalvoICCTestSupport.h"

namespace halvo_icc_test {
namespace {

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Bytes from up to but not including to, so slice(b, 512, 612) gives 100 bytes. The caller must
// keep from <= to <= size, as nothing is checked here.
Bytes slice(const Bytes &bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

// Overwrites the little-endian length field and nothing else, so a container can announce more or
// less than it holds: 18 becomes 12 00 00 00. Needs at least four bytes. The argument is a copy,
// so shared constants stay as they are.
Bytes withLength(Bytes bytes, uint32_t length) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(length >> (8 * i));
  return bytes;
}

// Each test starts with camera 1 open on a freshly set up port. Because the port stays open for
// all cases of a table-driven test, those tests also show that one transaction leaves nothing
// behind for the next.
class HalvoICCStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.reset();
    fake.cameras = {camera(1, "Camera One")};
    registerTransport(&fake.table);
    port = newPort("usb:ICC,1");
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(gp_port_open(port), GP_OK);
  }

  void TearDown() override {
    // The port is freed before the count, so that buffers it still holds for unread data can go
    // back first. Counting earlier would report them as lost.
    gp_port_free(port);
    EXPECT_EQ(fake.freed, fake.handedOut) << "every data-in buffer goes back to the transport";
    registerTransport(nullptr);
  }

  int write(const Bytes &bytes) {
    return gp_port_write(port, reinterpret_cast<const char *>(bytes.data()),
                         static_cast<int>(bytes.size()));
  }

  // Reads of the given size until one answers no bytes; collects what they delivered.
  std::vector<Bytes> readAll(int size, int *last) {
    // Chunks are kept apart rather than joined, because the tests also check where one read ends
    // and the next begins.
    std::vector<Bytes> chunks;
    std::vector<char> buffer(static_cast<size_t>(size));
    for (;;) {
      int r = gp_port_read(port, buffer.data(), size);
      // A zero or an error ends the loop and goes to the caller as the last answer. With an idle
      // port that is GP_ERROR_TIMEOUT.
      if (r <= 0) {
        *last = r;
        return chunks;
      }
      chunks.emplace_back(buffer.begin(), buffer.begin() + r);
    }
  }

  std::string error() const { return gp_port_get_error(port); }

  FakeTransport &fake = FakeTransport::shared();
  GPPort *port = nullptr;
};

// One command as libgphoto2 writes it, what the transport answers, and what the reads
// that follow deliver.
struct TransactionCase {
  const char *name;
  // Made one after the other: the command, then an optional data container, then raw payload
  // without headers. A data header announcing 12 + 10 bytes followed by 20 raw bytes sends 10, yet
  // the write still reports 20. The first data write is exempt from the limit: one announcing 16
  // but carrying 6 payload bytes sends all 6 and drops what follows.
  std::vector<Bytes> writes;
  // Data-in loses its header only if it is a data container with the command's code and a length
  // field equal to its size; the transaction id is not compared. Otherwise it is all payload: the
  // 14 bytes that claim to be 15 are framed as a container of 26.
  std::optional<TransactReply> reply;  // none: the transport must not be called
  // The size offered to each read. A small size shows the splitting: 5 turns a data container of
  // 20 bytes into four reads of 5.
  int readSize;
  // One entry per read. A read does not run on into the next container: after those four reads the
  // 12-byte response comes as 5, 5 and 2.
  std::vector<Bytes> reads;
  // GP_ERROR_TIMEOUT once everything has been served. If the transaction is refused or brings no
  // usable response, the first read gives the error and reads stays empty, even if data-in had
  // arrived.
  int lastRead;  // the answer that ends the reads
  // Null leaves the error text unchecked.
  const char *errorText;
  // None for a session command, which the port answers itself with the driver's id, and for a
  // command refused before it is sent.
  std::optional<Bytes> sentCommand;
  // None and empty differ: without a data phase the transport gets no data-out, while a data
  // header announcing no payload gives a data-out of zero bytes. 0x9205 and 0x9207 values shorter
  // than four bytes get zeros appended, which keeps a little-endian value the same: 34 12 becomes
  // 34 12 00 00.
  std::optional<Bytes> sentDataOut;
};

// With its 12-byte header this makes a container of 612 bytes, read as 512 + 100. It must stand
// before the table, since the objects of a file are initialized in the order they are defined.
const Bytes kInfo600 = sequence(600, 1);

// The driver numbers its transactions one way and the transport another, so replies carry ids such
// as 77 or 901 while the expected containers carry the driver's. A response has at most five
// parameters, 12 + 5 * 4 = 32 bytes; seven make 40 and are refused. The oversized data-in claims
// 4294967288 bytes, and 12 more for the header would wrap a 32-bit length to 4. Its real buffer
// has 16 bytes, so the claim must be rejected before anything is copied.
const TransactionCase kTransactionCases[] = {
    {"bare data-in is framed with the driver's id and split over short reads",
     {command(0x1001, 5)},
     TransactReply{0, kInfo600, std::nullopt, response(0x2001, 77)},
     512,
     {slice(dataContainer(0x1001, 5, kInfo600), 0, 512),
      slice(dataContainer(0x1001, 5, kInfo600), 512, 612), response(0x2001, 5)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x1001, 5),
     std::nullopt},
    {"reads shorter than a header still deliver every byte in order",
     {command(0x1001, 5)},
     TransactReply{0, sequence(8), std::nullopt, response(0x2001, 77)},
     5,
     {slice(dataContainer(0x1001, 5, sequence(8)), 0, 5),
      slice(dataContainer(0x1001, 5, sequence(8)), 5, 10),
      slice(dataContainer(0x1001, 5, sequence(8)), 10, 15),
      slice(dataContainer(0x1001, 5, sequence(8)), 15, 20), slice(response(0x2001, 5), 0, 5),
      slice(response(0x2001, 5), 5, 10), slice(response(0x2001, 5), 10, 12)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x1001, 5),
     std::nullopt},
    {"data-in that is a data container of the transaction loses its header",
     {command(0x1004, 6)},
     TransactReply{0, dataContainer(0x1004, 901, {1, 0, 0, 0, 0x01, 0x00, 0x01, 0x00}),
                   std::nullopt, response(0x2001, 901)},
     1024,
     {dataContainer(0x1004, 6, {1, 0, 0, 0, 0x01, 0x00, 0x01, 0x00}), response(0x2001, 6)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x1004, 6),
     std::nullopt},
    {"data-in framed for another operation is all payload",
     {command(0x1004, 6)},
     TransactReply{0, dataContainer(0x1005, 901, {9, 9, 9, 9}), std::nullopt,
                   response(0x2001, 901)},
     1024,
     {dataContainer(0x1004, 6, dataContainer(0x1005, 901, {9, 9, 9, 9})), response(0x2001, 6)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x1004, 6),
     std::nullopt},
    {"data-in whose length field disagrees is all payload",
     {command(0x1004, 6)},
     TransactReply{0, withLength(dataContainer(0x1004, 901, {9, 9}), 15), std::nullopt,
                   response(0x2001, 901)},
     1024,
     {dataContainer(0x1004, 6, withLength(dataContainer(0x1004, 901, {9, 9}), 15)),
      response(0x2001, 6)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x1004, 6),
     std::nullopt},
    {"an empty data-in serves the response alone",
     {command(0x1004, 6)},
     TransactReply{0, Bytes{}, std::nullopt, response(0x2001, 901)},
     1024,
     {response(0x2001, 6)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x1004, 6),
     std::nullopt},
    {"response parameters are kept and the id rewritten",
     {command(0x100E, 41, {0, 0})},
     TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 1234, {7, 8, 0xffffffff})},
     1024,
     {response(0x2001, 41, {7, 8, 0xffffffff})},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x100E, 41, {0, 0}),
     std::nullopt},
    {"a failed response reaches the driver as it came",
     {command(0x1009, 42, {0x10})},
     TransactReply{0, std::nullopt, std::nullopt, response(0x2009, 3)},
     1024,
     {response(0x2009, 42)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x1009, 42, {0x10}),
     std::nullopt},
    {"a response shorter than the bytes returned is served to its length",
     {command(0x1001, 5)},
     TransactReply{0, std::nullopt, std::nullopt, concat({response(0x2001, 9), {0xEE, 0xEE}})},
     1024,
     {response(0x2001, 5)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x1001, 5),
     std::nullopt},
    {"OpenSession is answered locally",
     {command(0x1002, 0, {1})},
     std::nullopt,
     1024,
     {{0x0C, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x00}},
     GP_ERROR_TIMEOUT,
     nullptr,
     std::nullopt,
     std::nullopt},
    {"CloseSession is answered locally",
     {command(0x1003, 0x01020304)},
     std::nullopt,
     4,
     {{0x0C, 0x00, 0x00, 0x00}, {0x03, 0x00, 0x01, 0x20}, {0x04, 0x03, 0x02, 0x01}},
     GP_ERROR_TIMEOUT,
     nullptr,
     std::nullopt,
     std::nullopt},
    {"a data header announcing 10 bytes and 20 raw bytes send 10",
     {command(0x100D, 3), dataHeader(0x100D, 3, 10), sequence(20)},
     TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 800)},
     1024,
     {response(0x2001, 3)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x100D, 3),
     sequence(10)},
    {"payload in the data container's own write, then raw writes",
     {command(0x1016, 4, {0x5001}), withLength(dataContainer(0x1016, 4, {1, 2, 3}), 18), {4, 5, 6}},
     TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 800)},
     1024,
     {response(0x2001, 4)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x1016, 4, {0x5001}),
     Bytes{1, 2, 3, 4, 5, 6}},
    {"the first data write is taken whole even beyond the announced length",
     {command(0x1016, 4, {0x5001}), withLength(dataContainer(0x1016, 4, sequence(6)), 16),
      sequence(10)},
     TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 800)},
     1024,
     {response(0x2001, 4)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x1016, 4, {0x5001}),
     sequence(6)},
    {"a data header below 12 bytes sets no limit",
     {command(0x100D, 3), withLength(dataContainer(0x100D, 3, sequence(5)), 8), sequence(7)},
     TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 800)},
     1024,
     {response(0x2001, 3)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x100D, 3),
     concat({sequence(5), sequence(7)})},
    {"an empty data phase goes out as empty data-out",
     {command(0x1016, 4, {0x5001}), dataHeader(0x1016, 4, 0)},
     TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 800)},
     1024,
     {response(0x2001, 4)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x1016, 4, {0x5001}),
     Bytes{}},
    {"0x9205 widens a two-byte value to four",
     {command(0x9205, 6, {0xD2C1}), dataContainer(0x9205, 6, {0x34, 0x12})},
     TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 800)},
     1024,
     {response(0x2001, 6)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x9205, 6, {0xD2C1}),
     Bytes{0x34, 0x12, 0, 0}},
    {"0x9207 widens a one-byte value to four",
     {command(0x9207, 6, {0xD2C2}), dataContainer(0x9207, 6, {0x02})},
     TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 800)},
     1024,
     {response(0x2001, 6)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x9207, 6, {0xD2C2}),
     Bytes{0x02, 0, 0, 0}},
    {"0x9207 widens a three-byte value to four",
     {command(0x9207, 6, {0xD2C2}), dataContainer(0x9207, 6, {1, 2, 3})},
     TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 800)},
     1024,
     {response(0x2001, 6)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x9207, 6, {0xD2C2}),
     Bytes{1, 2, 3, 0}},
    {"0x9205 sends a four-byte value unchanged",
     {command(0x9205, 6, {0xD2C1}), dataContainer(0x9205, 6, {1, 2, 3, 4, 5})},
     TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 800)},
     1024,
     {response(0x2001, 6)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x9205, 6, {0xD2C1}),
     Bytes{1, 2, 3, 4, 5}},
    {"0x9205 without a data phase sends no data-out",
     {command(0x9205, 6, {1, 2})},
     TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 800)},
     1024,
     {response(0x2001, 6)},
     GP_ERROR_TIMEOUT,
     nullptr,
     command(0x9205, 6, {1, 2}),
     std::nullopt},
    {"0x9205 with an empty data phase is refused without a transaction",
     {command(0x9205, 6, {0xD2C1}), dataHeader(0x9205, 6, 0)},
     std::nullopt,
     1024,
     {},
     GP_ERROR_BAD_PARAMETERS,
     "halvo_icc: the camlib sent PTP 0x9205 without a value",
     std::nullopt,
     std::nullopt},
    {"a response of 40 bytes does not fit the 32-byte buffer",
     {command(0x1001, 5)},
     TransactReply{0, sequence(30), std::nullopt, response(0x2001, 9, {1, 2, 3, 4, 5, 6, 7})},
     1024,
     {},
     GP_ERROR_IO_READ,
     "halvo_icc: ImageCaptureCore sent no PTP response for 0x1001",
     command(0x1001, 5),
     std::nullopt},
    {"a response shorter than a header is no response",
     {command(0x1001, 5)},
     TransactReply{0, sequence(30), std::nullopt, slice(response(0x2001, 9), 0, 11)},
     1024,
     {},
     GP_ERROR_IO_READ,
     "halvo_icc: ImageCaptureCore sent no PTP response for 0x1001",
     command(0x1001, 5),
     std::nullopt},
    {"a data container in place of the response is no response",
     {command(0x1001, 5)},
     TransactReply{0, std::nullopt, std::nullopt, dataContainer(0x1001, 9, {})},
     1024,
     {},
     GP_ERROR_IO_READ,
     "halvo_icc: ImageCaptureCore sent no PTP response for 0x1001",
     command(0x1001, 5),
     std::nullopt},
    {"a response whose length field is below a header is no response",
     {command(0x1001, 5)},
     TransactReply{0, std::nullopt, std::nullopt, withLength(response(0x2001, 9), 11)},
     1024,
     {},
     GP_ERROR_IO_READ,
     "halvo_icc: ImageCaptureCore sent no PTP response for 0x1001",
     command(0x1001, 5),
     std::nullopt},
    {"no response at all",
     {command(0x1001, 5)},
     TransactReply{0, std::nullopt, std::nullopt, {}},
     1024,
     {},
     GP_ERROR_IO_READ,
     "halvo_icc: ImageCaptureCore sent no PTP response for 0x1001",
     command(0x1001, 5),
     std::nullopt},
    {"a data-in too large for one container is refused",
     {command(0x1009, 5, {0x10})},
     TransactReply{0, sequence(16), 0xFFFFFFF8u, response(0x2001, 9)},
     1024,
     {},
     GP_ERROR_IO,
     "halvo_icc: data-in of 4294967288 bytes for PTP 0x1009 does not fit one container",
     command(0x1009, 5, {0x10}),
     std::nullopt},
};

// Writes only gather the command and its data; the transaction runs on the first read that has
// room for bytes. That is why every write is expected to succeed, even in the cases that end in an
// error.
TEST_F(HalvoICCStreamTest, TransactionsServeTheDriversContainers) {
  for (const TransactionCase &c : kTransactionCases) {
    SCOPED_TRACE(c.name);
    fake.calls.clear();
    // Cases without a reply leave the queue empty, and the check of fake.calls below proves that
    // the transport was not asked.
    if (c.reply) fake.replies = {*c.reply};
    for (const Bytes &bytes : c.writes) {
      EXPECT_EQ(write(bytes), static_cast<int>(bytes.size()));
    }
    int last = 0;
    EXPECT_EQ(readAll(c.readSize, &last), c.reads);
    EXPECT_EQ(last, c.lastRead);
    if (c.errorText) {
      // Compared before the extra read below, which fails too and could change the text.
      EXPECT_EQ(error(), c.errorText);
    }
    // The command is consumed whatever happened to it.
    char buffer[16];
    // Also holds after a failure: the port does not send the command a second time.
    EXPECT_EQ(gp_port_read(port, buffer, sizeof buffer), GP_ERROR_TIMEOUT);

    if (c.sentCommand) {
      ASSERT_EQ(fake.calls.size(), 1u);
      EXPECT_EQ(fake.calls[0].id, 1u);
      EXPECT_EQ(fake.calls[0].command, *c.sentCommand);
      // Comparing the optionals tells a missing data-out from an empty one.
      EXPECT_EQ(fake.calls[0].dataOut, c.sentDataOut);
    } else {
      EXPECT_TRUE(fake.calls.empty());
    }
    // A reply still queued means the transaction did not happen. Clearing it afterwards keeps one
    // failed case from feeding the next.
    EXPECT_TRUE(fake.replies.empty());
    fake.replies.clear();
  }
}

// A failed transaction has neither data nor response, so the table's result alone decides the
// error. -77 has no meaning of its own and falls back to GP_ERROR_IO with its number in the text.
TEST_F(HalvoICCStreamTest, FailedTransactionsMapTheTableResult) {
  const std::pair<int, std::pair<int, const char *>> cases[] = {
      {-1, {GP_ERROR_TIMEOUT, "PTP command: the camera did not answer in time (ImageCaptureCore)"}},
      {-2, {GP_ERROR_IO_USB_FIND, "PTP command: the camera is gone"}},
      {-3,
       {GP_ERROR_IO_USB_CLAIM,
        "PTP command: Halvo may not control cameras (Settings \u25b8 Privacy)"}},
      {-4, {GP_ERROR_IO, "PTP command: ImageCaptureCore returned an error (-4)"}},
      {-5, {GP_ERROR_BAD_PARAMETERS, "PTP command: called on the main thread"}},
      {-6, {GP_ERROR_NOT_SUPPORTED, "PTP command: the device does not accept PTP commands"}},
      {-77, {GP_ERROR_IO, "PTP command: ImageCaptureCore returned an error (-77)"}},
  };
  for (const auto &[tableResult, expected] : cases) {
    SCOPED_TRACE(tableResult);
    fake.replies = {TransactReply{tableResult, std::nullopt, std::nullopt, {}}};
    // The write succeeds because nothing has been sent yet; the failure appears on the read.
    ASSERT_EQ(write(command(0x1001, 5)), 12);
    char buffer[512];
    EXPECT_EQ(gp_port_read(port, buffer, sizeof buffer), expected.first);
    EXPECT_EQ(error(), expected.second);
    EXPECT_EQ(gp_port_read(port, buffer, sizeof buffer), GP_ERROR_TIMEOUT);
  }
  // One call for each of the seven cases, so no failure was retried.
  EXPECT_EQ(fake.calls.size(), 7u);
}

// The time-out is changed while the port is open, so it has to be taken for each transaction and
// not kept from the open. Zero becomes 10000 ms, as it does on opening.
TEST_F(HalvoICCStreamTest, TransactionsWaitThePortTimeOutOrTenSeconds) {
  const std::pair<int, int> cases[] = {{5000, 5000}, {20000, 20000}, {0, 10000}};
  for (auto [portTimeout, passed] : cases) {
    SCOPED_TRACE(portTimeout);
    fake.calls.clear();
    fake.replies = {TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 1)}};
    gp_port_set_timeout(port, portTimeout);
    ASSERT_EQ(write(command(0x1001, 5)), 12);
    char buffer[64];
    ASSERT_EQ(gp_port_read(port, buffer, sizeof buffer), 12);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].timeout, passed);
  }
}

struct MisuseCase {
  const char *name;
  bool commandFirst;  // a command is pending when the bad write comes
  Bytes bytes;
  const char *errorText;
};

// A command may be 32 bytes long at most, so six parameters, 12 + 6 * 4 = 36, are too many. The
// type in the messages is decimal: 0x77 reads 119. A data container is refused only because no
// command is waiting for it.
const MisuseCase kMisuseCases[] = {
    {"a short container", true, slice(command(0x1001, 9), 0, 11),
     "halvo_icc: short container (11 bytes)"},
    {"a command container of 36 bytes", true, command(0x1001, 9, {1, 2, 3, 4, 5, 6}),
     "halvo_icc: command container of 36 bytes"},
    {"a response container", true, response(0x2001, 9), "halvo_icc: unexpected container type 3"},
    {"an event container", true, event(0x4002, 9, {1}), "halvo_icc: unexpected container type 4"},
    {"an unknown container type", true, container(0x77, 0x1001, 9, {}),
     "halvo_icc: unexpected container type 119"},
    {"a data container without a command", false, dataContainer(0x1016, 9, {1, 2}),
     "halvo_icc: unexpected container type 2"},
};

// A refused write must neither replace nor drop what is pending.
TEST_F(HalvoICCStreamTest, MisusedWritesAreRefusedAndLeaveTheStreamAsItWas) {
  for (const MisuseCase &c : kMisuseCases) {
    SCOPED_TRACE(c.name);
    fake.calls.clear();
    if (c.commandFirst) {
      ASSERT_EQ(write(command(0x1001, 5)), 12);
    }
    EXPECT_EQ(write(c.bytes), GP_ERROR_IO_WRITE);
    EXPECT_EQ(error(), c.errorText);
    char buffer[64];
    if (c.commandFirst) {
      fake.replies = {TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 1)}};
      EXPECT_EQ(gp_port_read(port, buffer, sizeof buffer), 12);
      ASSERT_EQ(fake.calls.size(), 1u);
      // The command with id 5 goes out, although the refused containers carried id 9.
      EXPECT_EQ(fake.calls[0].command, command(0x1001, 5));
    } else {
      // With no command before it, the refused data container leaves nothing to send, and the read
      // answers as on an idle port.
      EXPECT_EQ(gp_port_read(port, buffer, sizeof buffer), GP_ERROR_TIMEOUT);
      EXPECT_TRUE(fake.calls.empty());
    }
  }
}

TEST_F(HalvoICCStreamTest, EmptyReadsAndWritesDoNothing) {
  char buffer[16];
  EXPECT_EQ(gp_port_read(port, buffer, sizeof buffer), GP_ERROR_TIMEOUT);
  EXPECT_EQ(gp_port_write(port, buffer, 0), 0);
  ASSERT_EQ(write(command(0x1001, 5)), 12);
  // A command is pending here, but a read without room must not start its transaction, since there
  // would be nowhere to put the result.
  EXPECT_EQ(gp_port_read(port, buffer, 0), 0);
  EXPECT_TRUE(fake.calls.empty());
  // libgphoto2 ends a data-out of whole packets with an empty write.
  ASSERT_EQ(write(dataHeader(0x1001, 5, 4)), 12);
  // Zero bytes must not be taken for a short container, which would be refused as the 11-byte one
  // is.
  EXPECT_EQ(gp_port_write(port, buffer, 0), 0);
}

// The first transaction yields a data container of 112 bytes, of which 20 are read. The new
// command drops the other 92 and the response behind them, so the driver cannot mistake old bytes
// for the new answer. TearDown checks that the dropped buffer went back.
TEST_F(HalvoICCStreamTest, ANewCommandDiscardsUnreadContainers) {
  fake.replies = {TransactReply{0, sequence(100), std::nullopt, response(0x2001, 1)},
                  TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 2)}};
  ASSERT_EQ(write(command(0x1001, 5)), 12);
  char buffer[512];
  ASSERT_EQ(gp_port_read(port, buffer, 20), 20);
  ASSERT_EQ(write(command(0x1004, 6)), 12);
  int last = 0;
  EXPECT_EQ(readAll(512, &last), std::vector<Bytes>{response(0x2001, 6)});
  EXPECT_EQ(last, GP_ERROR_TIMEOUT);
}

TEST_F(HalvoICCStreamTest, LargeUploadsArriveWhole) {
  // libgphoto2's split: the header with the first 1012 bytes, then 4096-byte chunks.
  const Bytes payload = [] {
    // The size is no multiple of the chunk size, so the upload ends in a short chunk: after the
    // first 1012 bytes come 767 chunks of 4096 and one of 3089.
    Bytes bytes(3 * 1024 * 1024 + 5);
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    // i * 7 alone repeats every 256 bytes and would make all full chunks equal. The i / 4096 term
    // makes neighbouring chunks differ, so a lost or swapped chunk shows.
    return bytes;
  }();
  // The second round shows that the payload collected for the first upload is not carried into the
  // next.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    fake.calls.clear();
    fake.replies = {TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 1)}};
    ASSERT_EQ(write(command(0x100D, 10 + round)), 12);
    // The length field announces the whole payload while this write carries 1024 bytes, header
    // included.
    Bytes first = concat({dataHeader(0x100D, 10 + round, static_cast<uint32_t>(payload.size())),
                          slice(payload, 0, 1012)});
    ASSERT_EQ(write(first), static_cast<int>(first.size()));
    for (size_t at = 1012; at < payload.size(); at += 4096) {
      Bytes chunk = slice(payload, at, std::min(payload.size(), at + 4096));
      ASSERT_EQ(write(chunk), static_cast<int>(chunk.size()));
    }
    char buffer[64];
    ASSERT_EQ(gp_port_read(port, buffer, sizeof buffer), 12);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_TRUE(fake.calls[0].dataOut == payload);
  }
}

// The driver ends an open capture (0x1018) by naming the id it gave the initiating command
// (0x101C), but the camera knows that command under the framework's id. The port therefore
// remembers both ids and swaps the parameter.
TEST_F(HalvoICCStreamTest, TerminateOpenCaptureNamesTheCameraFrameworksTransaction) {
  struct Step {
    Bytes sent;       // what the driver writes
    Bytes reply;      // the response the transport answers
    Bytes delivered;  // the command the transport sees
  };
  // Command 4 is answered OK as 812, so a terminate naming 4 goes out naming 812. One naming 99,
  // or nothing, passes unchanged and, though answered OK, does not clear the pair: command 7 is
  // still translated. After command 8 succeeds, the pair is gone and command 9 sends 4 as written.
  const Step steps[] = {
      // An initiate that fails leaves nothing to translate.
      {command(0x101C, 2, {0, 0}), response(0x2019, 811), command(0x101C, 2, {0, 0})},
      {command(0x1018, 3, {2}), response(0x2001, 811), command(0x1018, 3, {2})},
      // Answered OK under the framework's id 812.
      {command(0x101C, 4, {0, 0}), response(0x2001, 812), command(0x101C, 4, {0, 0})},
      {command(0x1018, 5, {99}), response(0x2001, 813), command(0x1018, 5, {99})},
      {command(0x1018, 6), response(0x2001, 814), command(0x1018, 6)},
      // A failed terminate keeps the bookkeeping...
      {command(0x1018, 7, {4}), response(0x2002, 815), command(0x1018, 7, {812})},
      // ...an OK one clears it.
      {command(0x1018, 8, {4}), response(0x2001, 816), command(0x1018, 8, {812})},
      {command(0x1018, 9, {4}), response(0x2001, 817), command(0x1018, 9, {4})},
  };
  // The steps build on each other through the state of the open port, so their order cannot be
  // changed.
  for (const Step &step : steps) {
    SCOPED_TRACE(testing::Message() << "tid " << le32(step.sent, 8));
    fake.calls.clear();
    fake.replies = {TransactReply{0, std::nullopt, std::nullopt, step.reply}};
    ASSERT_EQ(write(step.sent), static_cast<int>(step.sent.size()));
    char buffer[64];
    ASSERT_EQ(gp_port_read(port, buffer, sizeof buffer), 12);
    // Offset 8 holds the transaction id. The translation touches only what the camera sees; the
    // driver still gets its own id back.
    EXPECT_EQ(le32(Bytes(buffer, buffer + 12), 8), le32(step.sent, 8));
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].command, step.delivered);
  }

  // Opening the port again forgets an open capture.
  fake.replies = {TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 900)},
                  TransactReply{0, std::nullopt, std::nullopt, response(0x2001, 901)}};
  char buffer[64];
  ASSERT_EQ(write(command(0x101C, 10, {0, 0})), 20);
  ASSERT_EQ(gp_port_read(port, buffer, sizeof buffer), 12);
  ASSERT_EQ(gp_port_close(port), GP_OK);
  ASSERT_EQ(gp_port_open(port), GP_OK);
  // Drops the record of the initiate, so that calls[0] below is the terminate.
  fake.calls.clear();
  ASSERT_EQ(write(command(0x1018, 11, {10})), 16);
  ASSERT_EQ(gp_port_read(port, buffer, sizeof buffer), 12);
  ASSERT_EQ(fake.calls.size(), 1u);
  // Still names 10. Had the pair outlived the close, it would name 900.
  EXPECT_EQ(fake.calls[0].command, command(0x1018, 11, {10}));
}

struct EventCase {
  const char *name;
  std::optional<EventReply> reply;  // none: nothing queued, the table answers 0
  // Room offered to the port. An event of 40 bytes read into 24 loses its other 16: the next case
  // gets its own event and not the rest of this one.
  int size;
  // The number of bytes delivered, or the error.
  int result;
  // Compared only when bytes were delivered.
  Bytes delivered;
  const char *errorText;
};

const Bytes kEvent16 = event(0x4002, 0, {0x10001});
const Bytes kEvent24 = event(0x4006, 0xffffffff, {1, 2, 3});
const Bytes kEvent40 = event(0xC101, 0, {1, 2, 3, 4, 5, 6, 7});
// 17 parameters make 12 + 17 * 4 = 80 bytes, which the port drops; the 13 of the 64-byte event in
// the table still pass.
const Bytes kEvent80 = event(0xC102, 0, std::vector<uint32_t>(17, 5));

// Bytes that are no proper event (too short, another container type, a length field that
// disagrees) end as GP_ERROR_TIMEOUT, just like no event at all, so the driver sees a quiet camera
// and not a broken one. Of the transport's own failures, -1 gives the same answer and the others
// are mapped as for transactions, under "PTP event: ".
const EventCase kEventCases[] = {
    {"an event of 16 bytes is delivered whole", EventReply{16, kEvent16}, 24, 16, kEvent16,
     nullptr},
    {"an event of 24 bytes fills the driver's buffer", EventReply{24, kEvent24}, 24, 24, kEvent24,
     nullptr},
    {"a longer event gives what fits", EventReply{40, kEvent40}, 24, 24, slice(kEvent40, 0, 24),
     nullptr},
    {"an event of 64 bytes passes", EventReply{64, event(0xC103, 0, std::vector<uint32_t>(13, 1))},
     64, 64, event(0xC103, 0, std::vector<uint32_t>(13, 1)), nullptr},
    {"an event of 80 bytes is dropped",
     EventReply{80, kEvent80},
     24,
     GP_ERROR_TIMEOUT,
     {},
     nullptr},
    {"a response container is no event",
     EventReply{12, response(0x2001, 1)},
     24,
     GP_ERROR_TIMEOUT,
     {},
     nullptr},
    {"a length field that disagrees is no event",
     EventReply{16, withLength(kEvent16, 20)},
     24,
     GP_ERROR_TIMEOUT,
     {},
     nullptr},
    {"eight bytes are no event",
     EventReply{8, slice(kEvent16, 0, 8)},
     24,
     GP_ERROR_TIMEOUT,
     {},
     nullptr},
    {"no event in time", std::nullopt, 24, GP_ERROR_TIMEOUT, {}, nullptr},
    {"a transport time-out", EventReply{-1, {}}, 24, GP_ERROR_TIMEOUT, {}, nullptr},
    {"a camera that is gone",
     EventReply{-2, {}},
     24,
     GP_ERROR_IO_USB_FIND,
     {},
     "PTP event: the camera is gone"},
    {"a framework error",
     EventReply{-4, {}},
     24,
     GP_ERROR_IO,
     {},
     "PTP event: ImageCaptureCore returned an error (-4)"},
    {"not authorized",
     EventReply{-3, {}},
     24,
     GP_ERROR_IO_USB_CLAIM,
     {},
     "PTP event: Halvo may not control cameras (Settings \u25b8 Privacy)"},
};

TEST_F(HalvoICCStreamTest, CheckIntHandsOutOneEventContainer) {
  for (const EventCase &c : kEventCases) {
    SCOPED_TRACE(c.name);
    fake.events.clear();
    if (c.reply) fake.events.push_back(*c.reply);
    std::vector<char> buffer(static_cast<size_t>(c.size));
    int r = gp_port_check_int(port, buffer.data(), c.size);
    EXPECT_EQ(r, c.result);
    if (r > 0) {
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + r), c.delivered);
    }
    if (c.errorText) {
      EXPECT_EQ(error(), c.errorText);
    }
    // One call takes one event from the transport, even when it drops it.
    EXPECT_TRUE(fake.events.empty());
  }
}

// With no room the transport is not polled, because an event taken then would be lost. The second
// call still gets it.
TEST_F(HalvoICCStreamTest, CheckIntWithoutRoomTakesNoEvent) {
  fake.events = {EventReply{16, kEvent16}};
  char buffer[24];
  EXPECT_EQ(gp_port_check_int(port, buffer, 0), 0);
  EXPECT_TRUE(fake.eventPolls.empty());
  EXPECT_EQ(gp_port_check_int(port, buffer, sizeof buffer), 16);
}

// Unlike a transaction, an event poll keeps a zero time-out: 0 means not to wait, and ten seconds
// in its place would stall the driver.
TEST_F(HalvoICCStreamTest, CheckIntPassesLibgphotosTimeOutUnchanged) {
  char buffer[24];
  for (int timeout : {150, 0, 20000}) {
    gp_port_set_timeout(port, timeout);
    EXPECT_EQ(gp_port_check_int(port, buffer, sizeof buffer), GP_ERROR_TIMEOUT);
  }
  // libgphoto2 puts its own short time-out of 50 ms in place of the port's 20000 for this call.
  EXPECT_EQ(gp_port_check_int_fast(port, buffer, sizeof buffer), GP_ERROR_TIMEOUT);
  EXPECT_EQ(fake.eventPolls,
            (std::vector<std::pair<uint32_t, int>>{{1, 150}, {1, 0}, {1, 20000}, {1, 50}}));
}

}  // namespace
}  // namespace halvo_icc_test
