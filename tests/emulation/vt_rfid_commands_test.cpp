// A VT host's ESC $ commands to the RFID reader (the stand-in module
// kvrfid.so): each answer with its exact bytes, every stream also fed split
// at each byte boundary, and the commands a host must not get through:
// numbers that would wrap, a mask longer than the reader's 16 bytes, a start
// past 255, parameters too long or too many.

#include "vthp_test_support.h"

#include "devices/rfid_extension.h"
#include "platform/dynamic_library.h"

#include <memory>

using vthp_test::VthpTest;

namespace {

struct RfidCase {
    const char* name;
    std::string stream;
    std::vector<std::string> sends;
};

class VtRfidCommandsTest : public VthpTest {
protected:
    void SetUp() override {
        VthpTest::SetUp();
        SetModuleFolder(KELVARA_TEST_EXTENSION_DIR);
        Current_session = 0;
    }
    void TearDown() override {
        reader_.reset();
        VthpTest::TearDown();
    }

    // A fresh reader (table, mask and device closed) and session, the
    // stream fed in the pieces the cuts make; the bytes sent to the host.
    std::vector<std::string> run(const std::string& stream, const std::vector<size_t>& cuts = {}) {
        reader_.reset();
        TerminalConfig* c = EnsureCurrentTerminalConfig();
        c->RfidEnabled = 0;
        c->RfidConfigureValue3 = 7;
        c->RfidConfigureValue5 = 9;
        reader_.reset(static_cast<CRfidExtensionInterface*>(CRfidExtensionInterface::Create()));
        EXPECT_TRUE(reader_->Load(u"kvrfid.so"));
        Shutdown_vthp_session(0);
        session(0);
        vthp_test::calls.clear();
        size_t from = 0;
        for (size_t cut : cuts) {
            feed(0, stream.substr(from, cut - from));
            from = cut;
        }
        feed(0, stream.substr(from));
        return vthp_test::sends();
    }

    void check(const std::vector<RfidCase>& cases) {
        for (const RfidCase& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(run(c.stream), c.sends);
            for (size_t cut = 1; cut < c.stream.size(); ++cut) {
                SCOPED_TRACE(FormatString("cut at %zu", cut));
                EXPECT_EQ(run(c.stream, {cut}), c.sends);
            }
        }
    }

    std::unique_ptr<CRfidExtensionInterface> reader_;
};

// 2^32 + 1 in 32 digits: wrapped to 32 bits it would read 1.
const std::string WRAPPING = std::string(22, '0') + "4294967297";

TEST_F(VtRfidCommandsTest, AnswersSplitAtEveryByte) {
    check({
        {"value A read", "\x1b$0A", {"send 0 <1B>$0;7A"}},
        {"value A read without a parameter", "\x1b$A", {"send 0 <1B>$0;7A"}},
        {"value A set, then read", "\x1b$1;200A\x1b$0A", {"send 0 <1B>$0;200A"}},
        {"value A of 300 changes nothing", "\x1b$1;300A\x1b$0A", {"send 0 <1B>$0;7A"}},
        {"value A of 32 digits saturates, not wraps", "\x1b$1;" + WRAPPING + "A\x1b$0A", {"send 0 <1B>$0;7A"}},
        {"value S set, then read", "\x1b$1;5S\x1b$0S", {"send 0 <1B>$0;5S"}},
        {"value S of 256 changes nothing", "\x1b$1;256S\x1b$S", {"send 0 <1B>$0;9S"}},
        {"no mask", "\x1b$0F", {"send 0 <1B>$0;0F"}},
        {"mask of 12 bits, the second byte padded", "\x1b$1;12;0;abcF\x1b$0F", {"send 0 <1B>$0;12;0;abc0F"}},
        {"mask of 128 bits from 255", "\x1b$1;128;255;00112233445566778899aabbccddeeffF\x1b$0F",
         {"send 0 <1B>$0;128;255;00112233445566778899aabbccddeeffF"}},
        {"mask longer than 128 bits ignored", "\x1b$1;129;0;abF\x1b$0F", {"send 0 <1B>$0;0F"}},
        {"mask length of 32 digits ignored", "\x1b$1;" + WRAPPING + ";0;abF\x1b$0F", {"send 0 <1B>$0;0F"}},
        {"mask start past 255 ignored", "\x1b$1;8;256;abF\x1b$0F", {"send 0 <1B>$0;0F"}},
        {"mask cleared", "\x1b$1;8;0;abF\x1b$1;0F\x1b$0F", {"send 0 <1B>$0;0F"}},
        {"reading started, device open", "\x1b$1;1R", {"send 0 <1B>$1R"}},
        {"started without an answer, then stopped", "\x1b$1;0R\x1b$0;1R", {"send 0 <1B>$0R"}},
        {"tags cleared: no answer", "\x1b$C\x1b$1C", {}},
        {"a parameter of 33 characters", "\x1b$0;" + std::string(33, '1') + "A", {}},
        {"a fifth parameter", "\x1b$0;1;2;3;4F", {}},
        {"a semicolon at the end", "\x1b$0;A", {}},
        {"two semicolons", "\x1b$1;;2A", {}},
        {"an unknown final", "\x1b$0G", {}},
    });
}

// Reading by host command: the reader is enabled, the availability poll
// runs before the device opens, the mask goes to the module, and a mask
// change while reading begins reading again with it.
TEST_F(VtRfidCommandsTest, StartingByCommandPollsFirstAndReadsWithTheMask) {
    run("");
    // Reading at once, not while a trigger is held.
    EnsureCurrentTerminalConfig()->RfidOption4 = 0;
    using TakeFn = std::size_t (*)(char*, std::size_t);
    auto take = reinterpret_cast<TakeFn>(GetProcAddress(reader_->GetModule(), "KvStandInTakeCalls"));
    ASSERT_NE(take, nullptr);
    char buffer[4096];
    take(buffer, sizeof buffer);
    feed(0, "\x1b$1;8;2;5aF\x1b$1;1R");
    EXPECT_EQ(EnsureCurrentTerminalConfig()->RfidEnabled, 1);
    take(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer),
              "RFID_OpenDevice\nRFID_BeginScanningWithMask 8 2 5a000000000000000000000000000000\n");
    feed(0, "\x1b$1;16;2;5a01F");
    take(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer),
              "RFID_EndScanning\nRFID_BeginScanningWithMask 16 2 5a010000000000000000000000000000\n");
    // The same mask again changes nothing.
    feed(0, "\x1b$1;16;2;5a01F");
    take(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), "");
    EXPECT_EQ(vthp_test::sends(), std::vector<std::string>{"send 0 <1B>$1R"});
}

}  // namespace
