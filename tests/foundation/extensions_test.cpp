/*
 * Checks how extension modules are found, vetted, loaded, wrapped and released, using real shared
 * objects copied into a temporary folder that acts as the program folder. The name of a file
 * decides its type, a factory registered for that type creates the wrapper, and CExtensions keeps
 * the wrappers in a chain. Most checks combine three views: the chain, the log file, and whether
 * the dynamic loader still holds the file. Module folder, log settings and dialog operations are
 * shared by the process, so tests put them back when they finish. The later tests cover the About
 * pages, removal from the chain and the naming rules.
 */
#include "foundation/extensions.h"

#include "foundation/host_translation.h"
#include "foundation/log.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;

const std::string BUILT_MODULES = KELVARA_TEST_EXTENSION_DIR;

// True while the dynamic loader holds the file (RTLD_NOLOAD opens nothing new).
bool IsLoaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    // A successful dlopen with RTLD_NOLOAD still adds a reference. Without this dlclose the check
    // itself would keep the module loaded, and a later check that it was unloaded would fail.
    dlclose(handle);
    return true;
}

// The scanner wrapper of the tests: binds one export of its own after the base.
class CTestScannerExtension : public CTelnetExtensionInterface {
public:
    // The base runs first because BindExport needs the module it has taken over. A missing
    // SCAN_Ping makes the whole initialisation fail, so a wrapper that initialised successfully
    // has a pointer to call.
    bool Initialize(HMODULE module, bool owns) override {
        if (!CTelnetExtensionInterface::Initialize(module, owns)) return false;
        // The lookup knows nothing of types, so the cast must match the signature the module
        // exports.
        m_pfnPing = reinterpret_cast<int (*)(int)>(BindExport("SCAN_Ping"));
        return m_pfnPing != nullptr;
    }
    // Valid after a successful Initialize; before that the pointer is null and the call would
    // crash.
    int Ping(int value) { return m_pfnPing(value); }

private:
    int (*m_pfnPing)(int) = nullptr;
};

// Factory for scanner modules. Since it makes this class, the tests may cast a scanner wrapper
// found in the chain down to CTestScannerExtension.
CTelnetExtensionInterface* CreateScanner() { return new CTestScannerExtension(); }
// Makes the base wrapper, which binds no exports of its own, for tests that need just the common
// behaviour.
CTelnetExtensionInterface* CreatePlainWrapper() { return new CTelnetExtensionInterface(); }

// A folder of modules that the loader treats as the program folder.
class ExtensionsTest : public ::testing::Test {
protected:
    // The log is written into the same temporary folder as the modules, so it disappears with them
    // and each test reads its own lines.
    void SetUp() override {
        SetModuleFolder(folder_.path());
        SetLogSettings(0, 0xFFFFFFFF, folder_.file("test.log").c_str(), 102400, 1);
    }
    // Wrappers are freed while the module folder is still set and the files still exist. The
    // folder and the log settings belong to the process, so leaving them would affect the next
    // test.
    void TearDown() override {
        extensions_.FreeHead();
        SetModuleFolder("");
        ResetLogForTesting();
    }

    // Copies a built module into the folder under `name`; returns its path.
    std::string Place(const std::string& built, const std::string& name) {
        // The target name is chosen freely because the loader judges a module by its name: many
        // tests copy the same testscan.so under different names. A failed copy is reported without
        // stopping the test, and the path is returned anyway.
        const std::string target = folder_.file(name);
        EXPECT_TRUE(CopyFilePath(BUILT_MODULES + "/" + built, target, true)) << built;
        return target;
    }
    std::u16string Wide(const std::string& text) { return Utf8ToUtf16(text); }
    std::string Log() { return ReadFileBytes(folder_.file("test.log")); }

    // Declared before extensions_ and therefore destroyed after it, so the folder outlives the
    // wrappers.
    TempDir folder_;
    CExtensions extensions_;
};

TEST_F(ExtensionsTest, LoadsScannerBindsExportsAndUnloadsOnRemove) {
    const std::string path = Place("testscan.so", "testscan.so");
    // The factory has to be registered before the scan, because a module whose type has no factory
    // is not opened.
    ASSERT_TRUE(extensions_.SetFactory(EXTENSION_SCANNER, &CreateScanner));

    EXPECT_EQ(extensions_.LoadExtensionDlls(Wide(folder_.path()).c_str()), 1);
    EXPECT_TRUE(IsLoaded(path));

    // The second argument is a zero-based index among wrappers of that type, so 0 asks for the
    // first scanner.
    auto* scanner = static_cast<CTestScannerExtension*>(extensions_.FindExtension(EXTENSION_SCANNER, 0));
    ASSERT_NE(scanner, nullptr);
    EXPECT_TRUE(scanner->IsBound());
    EXPECT_TRUE(scanner->OwnsModule());
    EXPECT_EQ(scanner->GetTelnetExtensionType(), EXTENSION_SCANNER);
    // These calls go through exports of the module and expect four different numbers, so a pointer
    // bound to the wrong export would show up.
    EXPECT_EQ(scanner->GetExtensionInfo(5), 11);
    EXPECT_EQ(scanner->GetPropSheetCount(), 2);
    EXPECT_EQ(scanner->GetPropSheet(3, 4), 304);
    EXPECT_EQ(scanner->Ping(2), 42);
    EXPECT_EQ(extensions_.FindExtension(EXTENSION_SCANNER, 1), nullptr);
    EXPECT_EQ(extensions_.FindExtension(EXTENSION_PRINTER, 0), nullptr);

    // The module was handed the logging entry points once, and logs through them.
    HMODULE module = scanner->GetModule();
    // The wrapper does not bind these test exports, so they are looked up directly in the module.
    // They report what the module received from the host.
    auto init_calls = reinterpret_cast<int (*)()>(GetProcAddress(module, "TestExtension_LoggerInitCalls"));
    auto host_level = reinterpret_cast<void* (*)()>(GetProcAddress(module, "TestExtension_HostLevel"));
    auto log_through = reinterpret_cast<int (*)(const char*)>(GetProcAddress(module, "TestExtension_LogThroughHost"));
    // Stops the test before a null function pointer could be called.
    ASSERT_TRUE(init_calls && host_level && log_through);
    EXPECT_EQ(init_calls(), 1);
    // The module must hold the very pointer found in the host's settings table, not one to a copy.
    EXPECT_EQ(host_level(), LogSettingsTable[0]);
    EXPECT_GT(log_through("hello"), 0);

    const std::string log = Log();
    EXPECT_NE(log.find("Extension DLL type 0 loaded: " + path), std::string::npos) << log;
    EXPECT_NE(log.find("Extension DLL Loaded:  " + path), std::string::npos) << log;
    EXPECT_NE(log.find("module says hello"), std::string::npos) << log;

    // Removal destroys the wrapper, so the scanner pointer and the three function pointers must
    // not be used from here on. The last reference to the module goes too, and a second removal
    // returns false because none of that type is left.
    EXPECT_TRUE(extensions_.RemoveExtensions(EXTENSION_SCANNER));
    EXPECT_EQ(extensions_.FindExtension(EXTENSION_SCANNER, 0), nullptr);
    EXPECT_FALSE(IsLoaded(path));
    EXPECT_FALSE(extensions_.RemoveExtensions(EXTENSION_SCANNER));
}

TEST_F(ExtensionsTest, NullFolderScansTheModuleFolder) {
    Place("testscan.so", "testscan.so");
    extensions_.SetFactory(EXTENSION_SCANNER, &CreateScanner);
    EXPECT_EQ(extensions_.LoadExtensionDlls(nullptr), 1);
    EXPECT_NE(extensions_.FindExtension(EXTENSION_SCANNER, 0), nullptr);
}

// The file name marks a scanner, but with no factory registered there is nothing to wrap it. The
// loader must decide that before opening the file, since opening alone would already run the
// module's constructors.
TEST_F(ExtensionsTest, ScanWithoutFactoryDoesNotOpenTheModule) {
    const std::string path = Place("testscan.so", "testscan.so");
    EXPECT_EQ(extensions_.LoadExtensionDlls(nullptr), 0);
    EXPECT_FALSE(IsLoaded(path));
    EXPECT_EQ(extensions_.GetHead(), nullptr);
}

// Both files are copies of the same scanner module, and the test expects ascan.so to be taken
// before bscan.so. Once a scanner is loaded, the second file is passed over without being opened.
TEST_F(ExtensionsTest, SecondModuleOfALoadedTypeIsSkippedUnopened) {
    const std::string first = Place("testscan.so", "ascan.so");
    const std::string second = Place("testscan.so", "bscan.so");
    extensions_.SetFactory(EXTENSION_SCANNER, &CreateScanner);
    EXPECT_EQ(extensions_.LoadExtensionDlls(nullptr), 1);
    EXPECT_TRUE(IsLoaded(first));
    EXPECT_FALSE(IsLoaded(second));
}

// Three ways to be ignored: stray.so has no ending that names a type, ResourceScan.so ends like a
// scanner but is on the excluded list, and xx_Pendrass.so is excluded by its ending.
TEST_F(ExtensionsTest, FilesWithoutAKnownEndingAreNeverLoaded) {
    const std::string stray = Place("testscan.so", "stray.so");
    const std::string excluded = Place("testscan.so", "ResourceScan.so");
    const std::string program = Place("testscan.so", "xx_Pendrass.so");
    extensions_.SetFactory(EXTENSION_SCANNER, &CreateScanner);

    EXPECT_EQ(extensions_.LoadExtensionDlls(nullptr), 0);
    // Naming the file directly does not get round the naming rule, and the refusal is logged with
    // its path.
    EXPECT_FALSE(extensions_.LoadExtensionDll(Wide(stray).c_str()));
    EXPECT_FALSE(IsLoaded(stray));
    EXPECT_FALSE(IsLoaded(excluded));
    EXPECT_FALSE(IsLoaded(program));
    EXPECT_NE(Log().find("no known type in its name:  " + stray), std::string::npos) << Log();
}

// What the network retry asks before it scans again: only a module the scan
// would consider counts (an excluded name does not, whatever its ending).
TEST_F(ExtensionsTest, FolderHoldsAModuleOnlyOfTheTypeItsNameAnnounces) {
    Place("testscan.so", "handscan.so");
    Place("testscan.so", "ResourceNet.so");
    // Every file here is a copy of the scanner module, so the answers can come from names alone.
    // ResourceNet.so ends like a network module but is excluded, so the folder counts as holding
    // none until kvnet.so arrives.
    EXPECT_FALSE(FolderHoldsModuleOfType(folder_.path(), EXTENSION_NETWORK));
    EXPECT_TRUE(FolderHoldsModuleOfType(folder_.path(), EXTENSION_SCANNER));
    Place("testscan.so", "kvnet.so");
    EXPECT_TRUE(FolderHoldsModuleOfType(folder_.path(), EXTENSION_NETWORK));
    // A folder that does not exist gives a plain false.
    EXPECT_FALSE(FolderHoldsModuleOfType("/nonexistent/modules", EXTENSION_NETWORK));
}

TEST_F(ExtensionsTest, ModuleOutsideTheModuleFolderIsRefused) {
    // A second temporary folder that is not registered as the module folder. The module in it is
    // the same one the other tests load, so its location is what makes the difference.
    TempDir elsewhere;
    const std::string outside = elsewhere.file("testscan.so");
    ASSERT_TRUE(CopyFilePath(BUILT_MODULES + "/testscan.so", outside, true));
    extensions_.SetFactory(EXTENSION_SCANNER, &CreateScanner);

    // Both routes are tried: scanning the other folder and giving the full path. Neither may leave
    // the file open in the dynamic loader.
    EXPECT_EQ(extensions_.LoadExtensionDlls(Wide(elsewhere.path()).c_str()), 0);
    EXPECT_FALSE(extensions_.LoadExtensionDll(Wide(outside).c_str()));
    EXPECT_FALSE(IsLoaded(outside));
    EXPECT_NE(Log().find("LoadLibrary failed with error 0x00000005: " + outside), std::string::npos) << Log();
}

// Regression: modules were opened with no owner or mode check, so a module
// another user planted (or could rewrite) in the module folder ran its
// constructor at start-up. The folder and each file must belong to root or
// the user, be writable by nobody else and be no link; a refused module is
// never opened, and the log says why.
TEST_F(ExtensionsTest, PlantedModulesAreRefusedWithTheirReason) {
    const uid_t stranger = 4321;  // the tests run as root: any other uid will do
    // Each row sets up one bad condition, returns the path the log should blame, and afterwards
    // undoes it, so that the next row starts from a folder that would be accepted.
    struct Case {
        const char* name;
        std::function<std::string()> plant;  // the path the log must name
        std::function<void()> undo;
        const char* reason;
    };
    // These two paths must outlive the table, whose lambdas capture them by reference. The .bin
    // file is the target of the link row; its own name is no module name, so just the link is a
    // candidate.
    const std::string module = folder_.file("handscan.so");
    const std::string target = folder_.file("handscan.bin");
    const Case cases[] = {
        {"owned by another user",
         [&] {
             Place("testscan.so", "handscan.so");
             EXPECT_EQ(::chown(module.c_str(), stranger, stranger), 0);
             return module;
         },
         [&] { ::unlink(module.c_str()); }, "not owned by root or the user, or writable by others: "},
        {"writable by all",
         [&] {
             Place("testscan.so", "handscan.so");
             EXPECT_EQ(::chmod(module.c_str(), 0666), 0);
             return module;
         },
         [&] { ::unlink(module.c_str()); }, "not owned by root or the user, or writable by others: "},
        {"a link to a module beside it",
         [&] {
             Place("testscan.so", "handscan.bin");
             EXPECT_EQ(::symlink(target.c_str(), module.c_str()), 0);
             return module;
         },
         [&] {
             ::unlink(module.c_str());
             ::unlink(target.c_str());
         },
         "a link or not a folder: "},
        {"module folder writable by all",
         [&] {
             Place("testscan.so", "handscan.so");
             EXPECT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
             return folder_.path();
         },
         [&] {
             ::chmod(folder_.path().c_str(), 0700);
             ::unlink(module.c_str());
         },
         "folder not owned by root or the user, or writable by others: "},
        {"module folder owned by another user",
         [&] {
             Place("testscan.so", "handscan.so");
             EXPECT_EQ(::chown(folder_.path().c_str(), stranger, stranger), 0);
             return folder_.path();
         },
         [&] {
             ::chown(folder_.path().c_str(), 0, 0);
             ::unlink(module.c_str());
         },
         "folder not owned by root or the user, or writable by others: "},
    };
    extensions_.SetFactory(EXTENSION_SCANNER, &CreateScanner);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The module file for the rows that spoil the file, the folder for the rows that spoil the
        // folder. The LoadLibrary line in the log names the module in both situations.
        const std::string named = c.plant();
        EXPECT_EQ(extensions_.LoadExtensionDlls(nullptr), 0);
        // Tries the direct route after the scan, so the error read next comes from this call. The
        // .dll name has to be mapped to handscan.so before the file can be judged.
        EXPECT_FALSE(extensions_.LoadExtensionDll(u"handscan.dll"));
        EXPECT_EQ(GetLastLibraryError(), ERROR_MODULE_OUTSIDE_FOLDER);
        EXPECT_FALSE(IsLoaded(module)) << "the module was opened";
        EXPECT_EQ(extensions_.FindExtension(EXTENSION_SCANNER, 0), nullptr);
        const std::string log = Log();
        EXPECT_NE(log.find("LoadLibrary failed with error 0x00000005: " + module), std::string::npos) << log;
        EXPECT_NE(log.find(std::string(c.reason) + named), std::string::npos) << log;
        // Must run before the next row: a folder still writable by all or owned by the stranger
        // would make the later rows fail for the wrong reason.
        c.undo();
    }
    // The same module, the user's own and private, loads.
    Place("testscan.so", "handscan.so");
    // The counterpart to the refusals: without it, a loader that refused everything would pass
    // this test.
    EXPECT_TRUE(extensions_.LoadExtensionDll(u"handscan.dll")) << GetLastLibraryErrorText();
}

TEST_F(ExtensionsTest, DllNameFindsTheSharedObject) {
    const std::string path = Place("testscan.so", "handscan.so");
    extensions_.SetFactory(EXTENSION_SCANNER, &CreateScanner);
    // The request differs from the file in both case and ending, so finding it takes a search that
    // ignores case and treats .dll as .so.
    EXPECT_TRUE(extensions_.LoadExtensionDll(u"HANDSCAN.DLL"));
    EXPECT_TRUE(IsLoaded(path));
}

// Initialisation fails, so the module is not counted and no wrapper joins the chain, yet the file
// stays loaded. FreeHead in TearDown cannot release it, as nothing in the chain refers to it.
TEST_F(ExtensionsTest, ModuleAskingToStayIsKeptAfterFailedInitialisation) {
    const std::string path = Place("testkeepnet.so", "testkeepnet.so");
    extensions_.SetFactory(EXTENSION_NETWORK, &CreatePlainWrapper);
    EXPECT_EQ(extensions_.LoadExtensionDlls(nullptr), 0);
    EXPECT_EQ(extensions_.FindExtension(EXTENSION_NETWORK, 0), nullptr);
    EXPECT_TRUE(IsLoaded(path));
    EXPECT_NE(Log().find("Extension DLL type 3 Initialize() failed: " + path), std::string::npos) << Log();
}

TEST_F(ExtensionsTest, WrapperLoadsItsOwnModule) {
    const std::string path = Place("testscan.so", "testscan.so");
    {
        // Used without CExtensions: the wrapper loads and owns the module by itself, and the inner
        // block ends its life so that the check after it can see the module released.
        CTestScannerExtension scanner;
        // A failed Load leaves the wrapper unbound but usable, as the same object then loads an
        // existing module.
        EXPECT_FALSE(scanner.Load(u"missingscan.dll"));
        EXPECT_FALSE(scanner.IsBound());
        ASSERT_TRUE(scanner.Load(u"testscan.dll"));
        EXPECT_EQ(scanner.Ping(0), 40);
        EXPECT_TRUE(IsLoaded(path));
    }
    EXPECT_FALSE(IsLoaded(path));
}

// Types run up to 9: the same calls that fail for 10 succeed for 9, which pins down the upper
// limit.
TEST_F(ExtensionsTest, FactoryTypesAboveNineAreRefused) {
    EXPECT_FALSE(extensions_.SetFactory(10, &CreateScanner));
    EXPECT_FALSE(extensions_.ClearFactory(10));
    EXPECT_TRUE(extensions_.SetFactory(9, &CreateScanner));
    EXPECT_TRUE(extensions_.ClearFactory(9));
}

TEST_F(ExtensionsTest, AboutPagesEndWithTheLanguagePage) {
    // With no extension loaded the count is 1, the Language page alone; the scanner adds one page
    // in front of it.
    EXPECT_EQ(extensions_.CountAboutPages(), 1);
    Place("testscan.so", "testscan.so");
    extensions_.SetFactory(EXTENSION_SCANNER, &CreateScanner);
    ASSERT_EQ(extensions_.LoadExtensionDlls(nullptr), 1);
    EXPECT_EQ(extensions_.CountAboutPages(), 2);

    PropSheetPage pages[4];
    // The second argument is the capacity of the array and the result is the number of pages
    // filled. With four places and two pages, two are used.
    ASSERT_EQ(extensions_.BuildAboutPages(pages, 4), 2);
    EXPECT_EQ(pages[0].nTemplateId, 7001u);
    EXPECT_EQ(std::u16string(pages[0].pszTitle), u"Test Scanner");
    EXPECT_EQ(pages[1].nTemplateId, LANGUAGE_PAGE_TEMPLATE);
    EXPECT_EQ(std::u16string(pages[1].pszTitle), u"Language");
    EXPECT_EQ(pages[1].pfnDlgProc, &LanguagePageDialogProc);
    // lParam carries a pointer to the notice text as an integer, which the page's dialog procedure
    // later turns back into text.
    EXPECT_EQ(reinterpret_cast<const char16_t*>(pages[1].lParam), GetIcuNoticeText());
    // Two pages exist but there is room for one, so the result must stop at the capacity instead
    // of writing past the array.
    EXPECT_EQ(extensions_.BuildAboutPages(pages, 1), 1);
}

// What the Language page's dialog procedure asked of the dialog.
std::vector<std::string> dialog_calls;

TEST_F(ExtensionsTest, LanguagePageShowsItsTextAndEndsOnOkOrCancel) {
    // The vector is shared by the whole file, so calls recorded by an earlier run of this test are
    // dropped first.
    dialog_calls.clear();
    DialogOperations operations;
    // These stand in for the real dialog and note each request in dialog_calls, so the procedure
    // can run with a null window handle.
    operations.set_item_text = [](void*, int control, const char16_t* text) {
        dialog_calls.push_back("text " + std::to_string(control) + " " + Utf16ToUtf8(text));
    };
    operations.end_dialog = [](void*, std::intptr_t result) {
        dialog_calls.push_back("end " + std::to_string(result));
    };
    SetDialogOperations(operations);

    PropSheetPage page;
    page.lParam = reinterpret_cast<std::intptr_t>(u"notice");
    // Message 0x0110 receives the page through its last argument and puts the page's text into
    // control 1235. Message 0x0111 with 1 ends the dialog with result 1, with 2 it ends with 0,
    // and with 1235 it returns 0 and records nothing.
    EXPECT_EQ(LanguagePageDialogProc(nullptr, 0x0110, 0, reinterpret_cast<std::intptr_t>(&page)), 1);
    EXPECT_EQ(LanguagePageDialogProc(nullptr, 0x0111, 1, 0), 1);
    EXPECT_EQ(LanguagePageDialogProc(nullptr, 0x0111, 2, 0), 1);
    EXPECT_EQ(LanguagePageDialogProc(nullptr, 0x0111, 1235, 0), 0);
    EXPECT_EQ(dialog_calls, (std::vector<std::string>{"text 1235 notice", "end 1", "end 0"}));
    // Puts the default operations back, since the setting would otherwise outlast this test.
    SetDialogOperations(DialogOperations{});
}

// Wrappers whose type the test chooses, recording their destruction.
std::vector<std::string> destroyed;

// Overrides the type so that a single module can stand behind wrappers of several types, and
// writes its name to destroyed when it dies. That makes the lifetime and order of wrappers in the
// chain visible.
class CFakeWrapper : public CTelnetExtensionInterface {
public:
    CFakeWrapper(std::string name, DWORD type) : name_(std::move(name)), type_(type) {}
    ~CFakeWrapper() override { destroyed.push_back(name_); }
    DWORD GetTelnetExtensionType() override { return type_; }
    std::string name_;

private:
    DWORD type_;
};

TEST_F(ExtensionsTest, RemovingOneTypeKeepsTheRestOfTheChainInOrder) {
    const std::string path = Place("testscan.so", "testscan.so");
    // The test holds this reference itself and gives it back at the end; the wrappers merely
    // borrow the module.
    HMODULE module = LoadLibrary(Wide(path).c_str());
    ASSERT_NE(module, nullptr);
    destroyed.clear();
    // The two scanners are separated by a printer, so removing them has to unlink both the head
    // and a node in the middle.
    const struct {
        const char* name;
        DWORD type;
    } rows[] = {{"s1", EXTENSION_SCANNER}, {"p", EXTENSION_PRINTER}, {"s2", EXTENSION_SCANNER}, {"d", EXTENSION_DEVICE}};
    for (const auto& row : rows) {
        auto* wrapper = new CFakeWrapper(row.name, row.type);
        // Passing false means the wrapper does not own the module. With true, destroying the
        // wrappers would give up a reference that the test still needs.
        ASSERT_TRUE(wrapper->Initialize(module, false));
        // The chain takes over the wrapper: the test does not delete it, and RemoveExtensions and
        // FreeHead are expected to destroy it.
        extensions_.Append(wrapper);
    }
    // The index counts scanners alone: the printer between them is skipped, so index 1 is "s2".
    EXPECT_EQ(static_cast<CFakeWrapper*>(extensions_.FindExtension(EXTENSION_SCANNER, 1))->name_, "s2");

    EXPECT_TRUE(extensions_.RemoveExtensions(EXTENSION_SCANNER));
    // The scanners are destroyed in chain order. The walk below then follows m_pNext to confirm
    // that the remaining links are intact.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"s1", "s2"}));
    std::vector<std::string> left;
    for (auto* w = extensions_.GetHead(); w; w = w->m_pNext) left.push_back(static_cast<CFakeWrapper*>(w)->name_);
    EXPECT_EQ(left, (std::vector<std::string>{"p", "d"}));

    extensions_.FreeHead();
    EXPECT_EQ(destroyed, (std::vector<std::string>{"s1", "s2", "p", "d"}));
    EXPECT_EQ(extensions_.GetHead(), nullptr);
    // Succeeds because no wrapper has released the module before this.
    EXPECT_TRUE(FreeLibrary(module));
}

// Folder, case and a .so or .dll ending are set aside, then the end of the remaining name decides:
// "x\kbmsr.DLL" ends in msr. The match has to be at the end, so scan.so is a scanner while
// scanner.so gives -1, as do other file endings and the empty name.
TEST(ExtensionNames, TypeComesFromTheNameEndingOrTheSpeechEnginesName) {
    const struct {
        const char16_t* name;
        int type;
    } rows[] = {
        {u"/opt/k/HandDev.so", EXTENSION_DEVICE}, {u"x\\kbmsr.DLL", EXTENSION_MSR},
        {u"wlannet.so", EXTENSION_NETWORK},       {u"Network.dll", EXTENSION_NETWORK},
        {u"labelprint.so", EXTENSION_PRINTER},    {u"printer.so", EXTENSION_PRINTER},
        {u"tagRFID.so", EXTENSION_RFID},          {u"scan.so", EXTENSION_SCANNER},
        {u"tunvex.dll", EXTENSION_SSH},           {u"corvex.so", EXTENSION_SSL},
        {u"scan.so.bak", -1},                     {u"scanner.so", -1},
        {u"dev.txt", -1},                         {u"", -1},
        // The speech engines go by their whole names only.
        {u"Sayburn.dll", EXTENSION_TTS},          {u"/opt/k/sayburn2.so", EXTENSION_TTS},
        {u"Harkwell.so", EXTENSION_STT},          {u"MySayburn.so", -1},
        {u"Harkwell2.so", -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Utf16ToUtf8(row.name));
        EXPECT_EQ(ExtensionTypeFromName(row.name), row.type);
    }
    // Exclusion applies even to names that end like a known type, such as KDSCAN.DLL and
    // ResourceDev.so. Pendrass.so itself is not excluded, but a name with something in front of
    // it, such as abcpendrass.so, is.
    EXPECT_TRUE(IsExcludedExtensionFile(u"icudt30.so"));
    EXPECT_TRUE(IsExcludedExtensionFile(u"KDSCAN.DLL"));
    EXPECT_TRUE(IsExcludedExtensionFile(u"ResourceDev.so"));
    EXPECT_TRUE(IsExcludedExtensionFile(u"abcpendrass.so"));
    EXPECT_TRUE(IsExcludedExtensionFile(u"kvweb.so"));
    EXPECT_FALSE(IsExcludedExtensionFile(u"Pendrass.so"));
    EXPECT_FALSE(IsExcludedExtensionFile(u"handscan.so"));
}

}  // namespace
