// The resource module built from resources/: strings, templates with their
// control ids, the status icons; and the template reader's subset.
#include "platform/ui/resource_module.h"

#include "platform/files.h"
#include "platform/resource_image.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_template.h"
#include "support/temp_dir.h"
#include "ui_test_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <random>

namespace {

// Checks the built resource module from three sides: what lookups return from it, how its loader
// treats missing, damaged or replaced images, and how .ui text becomes dialog templates. Lookup
// tests get an open handle from a fixture that loads the file next to the test executable. The
// damage tests instead read that file into a string, find its tree nodes, spoil one field in a
// fresh copy and hand the bytes to both the check and the in-memory loader. Small builders produce
// .ui text and hand-made images for cases the real module does not contain. Tests that load a
// module themselves also free it.
std::string module_path() { return JoinPath(GetExecutableFolder(), RESOURCE_MODULE_NAME); }

class ResourceModule : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, so the tests below use module_ without checking
    // it. GoogleTest still runs TearDown in that case, which then passes a null handle to
    // FreeResourceModule.
    void SetUp() override {
        module_ = LoadResourceModule(module_path());
        ASSERT_NE(module_, nullptr) << module_path();
    }
    void TearDown() override { FreeResourceModule(module_); }
    HMODULE module_ = nullptr;
};

// Returns the first item with that id, or null. The pointer leads into t.items, so it is valid
// only while the caller keeps the template alive and unchanged; keep the loaded template in a
// variable rather than passing a temporary.
const DialogItemTemplate* item_with_id(const DialogTemplate& t, int id) {
    for (const auto& item : t.items)
        if (item.id == id) return &item;
    return nullptr;
}

TEST_F(ResourceModule, StringsAreReadWithTheirEscapes) {
    EXPECT_EQ(LoadModuleString(module_, 124), std::u16string(u"SOFTWARE\\Tarnwick\\"));
    EXPECT_EQ(LoadModuleString(module_, 143), std::u16string(u"Kelvara"));
    // An id without a string must give an empty optional, which callers can tell from a string
    // that is present but empty. A null module gives the same answer.
    EXPECT_FALSE(LoadModuleString(module_, 9999).has_value());
    EXPECT_FALSE(LoadModuleString(nullptr, 124).has_value());
}

TEST_F(ResourceModule, EveryTemplateHoldsTheControlsTheProgramAddresses) {
    struct Case {
        UINT id;
        std::vector<std::pair<int, const char16_t*>> controls;  // id, class
    };
    // Each row lists controls that must be present with the given class. Further controls in a
    // template do not fail the test, so a row needs a change only when a listed id or class
    // changes. Ids repeat between dialogs with different classes: 1205 is a static in 222 and a
    // button in 225.
    const Case cases[] = {
        {3005,
         {{1160, WC_STATIC}, {1161, WC_EDIT}, {1228, WC_EDIT}, {1229, WC_EDIT}, {1230, WC_EDIT}, {1, WC_BUTTON},
          {2, WC_BUTTON}}},
        {45000, {{44000, WC_LISTVIEW}}},
        {106, {{1009, WC_LISTBOX}, {1013, WC_BUTTON}, {2, WC_BUTTON}}},
        {229, {{1209, WC_LISTBOX}, {1, WC_BUTTON}, {2, WC_BUTTON}}},
        // The script editor's pages and dialogs.
        {221, {{1184, WC_LISTBOX}, {1007, WC_BUTTON}, {1008, WC_BUTTON}, {1009, WC_BUTTON}, {1010, WC_BUTTON},
               {1011, WC_BUTTON}, {1012, WC_BUTTON}, {1183, WC_BUTTON}}},
        {222, {{1185, WC_COMBOBOX}, {1196, WC_COMBOBOX}, {1183, WC_BUTTON}, {1205, WC_STATIC}}},
        {223, {{1197, WC_BUTTON}, {1198, WC_EDIT}, {1199, WC_BUTTON}, {1200, WC_COMBOBOX}, {1007, WC_BUTTON},
               {1201, WC_BUTTON}, {1185, WC_COMBOBOX}, {1202, WC_BUTTON}, {1203, WC_STATIC}}},
        {224, {{1197, WC_BUTTON}, {1198, WC_EDIT}, {1199, WC_BUTTON}, {1200, WC_COMBOBOX}, {1201, WC_BUTTON},
               {1185, WC_COMBOBOX}, {1202, WC_BUTTON}}},
        {225, {{1204, WC_BUTTON}, {1205, WC_BUTTON}, {1199, WC_BUTTON}, {1200, WC_COMBOBOX}, {1201, WC_BUTTON},
               {1185, WC_COMBOBOX}, {1202, WC_BUTTON}}},
        {226, {{1205, WC_STATIC}, {1206, WC_LISTBOX}, {1183, WC_BUTTON}, {1008, WC_BUTTON}, {1009, WC_BUTTON},
               {1010, WC_BUTTON}, {1012, WC_BUTTON}}},
        {228, {{1208, WC_EDIT}, {1215, WC_BUTTON}, {1216, WC_BUTTON}, {1217, WC_BUTTON}, {1218, WC_BUTTON},
               {1219, WC_BUTTON}, {1220, WC_COMBOBOX}, {1221, WC_EDIT}, {1231, WC_BUTTON}, {1232, WC_COMBOBOX},
               {1233, WC_COMBOBOX}}},
        {230, {{1211, WC_COMBOBOX}, {1210, WC_LISTBOX}, {1183, WC_BUTTON}, {1008, WC_BUTTON}, {1009, WC_BUTTON},
               {1010, WC_BUTTON}, {1012, WC_BUTTON}}},
        {231, {{1200, WC_COMBOBOX}, {1213, WC_BUTTON}}},
        {232, {{1214, WC_LISTBOX}, {1007, WC_BUTTON}, {1012, WC_BUTTON}}},
        {235, {{1223, WC_BUTTON}, {1225, WC_COMBOBOX}, {1226, WC_COMBOBOX}, {1227, WC_BUTTON}, {1221, WC_EDIT}}},
        {260, {{1234, WC_COMBOBOX}}},
        {296, {{1293, WC_EDIT}, {1294, WC_BUTTON}, {1, WC_BUTTON}, {2, WC_BUTTON}}},
        {329, {{1293, WC_EDIT}, {1389, WC_BUTTON}, {1388, WC_BUTTON}, {1390, WC_BUTTON}, {1, WC_BUTTON}, {2, WC_BUTTON}}},
        {330, {{107, WC_BUTTON}, {1389, WC_BUTTON}, {1388, WC_BUTTON}, {1390, WC_BUTTON}, {1197, WC_BUTTON},
               {1198, WC_EDIT}, {1204, WC_BUTTON}, {1205, WC_BUTTON}, {1199, WC_BUTTON}, {1200, WC_COMBOBOX},
               {1201, WC_BUTTON}, {1185, WC_COMBOBOX}, {1202, WC_BUTTON}, {1203, WC_STATIC}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto t = LoadDialogTemplate(module_, c.id);
        // These assertions end the whole test, not just the current row, because the lines after
        // them dereference the result. The two traces name the template and the control in the
        // failure message.
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->id, c.id);
        EXPECT_GT(t->cx, 0);
        for (const auto& [id, cls] : c.controls) {
            SCOPED_TRACE(id);
            const DialogItemTemplate* item = item_with_id(*t, id);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->class_name, cls);
        }
    }
    // The alternative edits of the input box start hidden; the plain one shows.
    const auto input = LoadDialogTemplate(module_, 3005);
    EXPECT_TRUE(item_with_id(*input, 1161)->style & WS_VISIBLE);
    for (int id : {1228, 1229, 1230}) EXPECT_FALSE(item_with_id(*input, id)->style & WS_VISIBLE) << id;
    EXPECT_TRUE(item_with_id(*input, 1230)->style & ES_NUMBER);
    EXPECT_FALSE(LoadDialogTemplate(module_, 4242).has_value());
}

TEST_F(ResourceModule, EveryStatusIconExistsAtBothSizes) {
    const UINT ids[] = {247, 246, 245, 244, 243, 258, 257, 256, 255, 254, 242, 241, 240, 239, 238, 253, 252,
                        251, 250, 249, 288, 287, 289, 290, 326, 270, 271, 272, 273, 274, 275, 276, 277, 332,
                        342, 333, 314, 315, 316, 317, 312, 313, 320, 331, 341, 280, 325, 324};
    for (UINT id : ids) {
        for (int size : {16, 32}) {
            SCOPED_TRACE(std::to_string(id) + " at " + std::to_string(size));
            const HICON icon = LoadResourceIcon(module_, id, size);
            ASSERT_NE(icon, nullptr);
            int w = 0, h = 0;
            // Pixels are 32-bit values with alpha in the top byte, so p >> 24 is nonzero for a
            // pixel that is at least partly opaque. An icon of the right size that decoded to full
            // transparency would pass the size checks and fail only there.
            const auto pixels = GetIconPixels(icon, &w, &h);
            EXPECT_EQ(w, size);
            EXPECT_EQ(h, size);
            // Something is painted.
            EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return (p >> 24) != 0; }));
            DestroyIcon(icon);
        }
    }
    EXPECT_EQ(LoadResourceIcon(module_, 101, 16), nullptr);  // a notification id, not a picture
}

TEST_F(ResourceModule, SplashBitmapIsThere) {
    int w = 0, h = 0;
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(LoadResourceBitmap(module_, 120, &w, &h, &pixels));
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    EXPECT_EQ(pixels.size(), static_cast<std::size_t>(w) * h);
    // The neighbouring id has no bitmap and must be reported as a failure, although the output
    // arguments still hold the splash from the call above.
    EXPECT_FALSE(LoadResourceBitmap(module_, 121, &w, &h, &pixels));
}

TEST(ResourceModuleFile, MissingOrForeignFilesAreRefused) {
    test_support::TempDir dir;
    EXPECT_EQ(LoadResourceModule(dir.file("Ostravin.kvc")), nullptr);
    test_support::WriteFileBytes(dir.file("junk.kvc"), "this is not a resource module");
    EXPECT_EQ(LoadResourceModule(dir.file("junk.kvc")), nullptr);
    // An arbitrary nonzero value that did not come from the loader. The query has to answer false
    // for it and not crash.
    EXPECT_FALSE(IsResourceModule(reinterpret_cast<HMODULE>(0x1234)));
}

TEST(ResourceModuleFile, RefusalsNameTheFileAndTheReason) {
    // The start-up box said only "Missing Critical component-001".
    test_support::TempDir dir;
    const std::string fifo = dir.file("Ostravin.kvc");
    // A plain blocking open of a FIFO for reading waits until a writer appears, and reading
    // /dev/zero never reaches an end. A loader that read first and judged later would hang on
    // these paths, so the expected reason is about the kind of file and not its contents.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string junk = dir.file("junk.kvc");
    test_support::WriteFileBytes(junk, std::string(64, 'x'));
    struct Case {
        std::string path;
        const char* reason;
    };
    for (const Case& c : {Case{fifo, "not a regular file"}, Case{junk, "not a resource module"},
                          Case{"/dev/zero", "not a regular file"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(LoadResourceModule(c.path), nullptr);
        // rfind with start position 0 can match only at the beginning, so a result of 0 means the
        // message starts with the path and a colon. The message is read right after the failed
        // load it belongs to.
        EXPECT_EQ(LastResourceModuleError().rfind(c.path + ": ", 0), 0u) << LastResourceModuleError();
        EXPECT_NE(LastResourceModuleError().find(c.reason), std::string::npos) << LastResourceModuleError();
    }
}

TEST(ResourceModuleFile, DamagedCompressedEntriesAreNamed) {
    // A zstd entry whose data do not unpack read as nothing and vanished
    // without a word; the rest of the module stays in use.
    const std::optional<std::string> built = ReadFileToString(module_path());
    ASSERT_TRUE(built.has_value());
    std::string image = *built;
    const std::string magic("\x28\xB5\x2F\xFD", 4);
    const std::size_t frame = image.find(magic);
    ASSERT_NE(frame, std::string::npos) << "no compressed entry in the built module";
    // The frame header stays (the check reads the declared size); the
    // compressed blocks after it are spoilt.
    for (std::size_t i = frame + 12; i < frame + 40 && i < image.size(); ++i) image[i] = static_cast<char>(0xFF);
    const HMODULE module = LoadResourceModuleImage(image);
    ASSERT_NE(module, nullptr) << LastResourceModuleError();
    const std::vector<std::string> damaged = ResourceModuleDamagedEntries(module);
    EXPECT_FALSE(damaged.empty());
    FreeResourceModule(module);
    // The control run: the same bytes without the spoilt range must give an empty list, which
    // shows that the entries reported above come from the damage. It works because the damage was
    // done to a copy and built was left alone.
    const HMODULE whole = LoadResourceModuleImage(*built);
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(ResourceModuleDamagedEntries(whole).empty());
    FreeResourceModule(whole);
}

TEST(ResourceModuleFile, ContentsStayWhenTheFileIsReplaced) {
    test_support::TempDir dir;
    const std::string copy = dir.file("Ostravin.kvc");
    ASSERT_TRUE(CopyFilePath(module_path(), copy, true));
    const HMODULE module = LoadResourceModule(copy);
    ASSERT_NE(module, nullptr);
    // Replaces the file under the open module. The lookups that follow can succeed only if the
    // loader kept the contents in memory and does not go back to the path.
    test_support::WriteFileBytes(copy, "overwritten");
    EXPECT_EQ(LoadModuleString(module, 124), std::u16string(u"SOFTWARE\\Tarnwick\\"));
    EXPECT_TRUE(LoadDialogTemplate(module, 3005).has_value());
    // Pictures are decoded at their first lookup, from the module's own copy
    // of their bytes: an icon at a size between the stored ones (scaled from
    // the nearest), then the splash, both first asked for now.
    const HICON icon = LoadResourceIcon(module, 247, 20);
    ASSERT_NE(icon, nullptr);
    int w = 0, h = 0;
    // 20 by 20 pixels make 400. The icon is destroyed before the module is freed.
    EXPECT_EQ(GetIconPixels(icon, &w, &h).size(), 400u);
    EXPECT_EQ(w, 20);
    DestroyIcon(icon);
    std::vector<std::uint32_t> pixels;
    EXPECT_TRUE(LoadResourceBitmap(module, 120, &w, &h, &pixels));
    EXPECT_EQ(pixels.size(), static_cast<std::size_t>(w) * h);
    EXPECT_TRUE(FreeResourceModule(module));
    // The second call gets a handle that has already been released and must return false instead
    // of freeing it again.
    EXPECT_FALSE(FreeResourceModule(module));
}

// Wraps the children in a dialog of 200 by 100 titled Seven. The text is inserted without
// escaping, so callers pass well-formed XML and escape special characters themselves.
std::string ui_file(const std::string& children) {
    return "<ui version=\"4.0\"><widget class=\"QDialog\" name=\"dialog_7\">"
           "<property name=\"geometry\"><rect><x>0</x><y>0</y><width>200</width><height>100</height></rect></property>"
           "<property name=\"windowTitle\"><string>Seven</string></property>" +
           children + "</widget></ui>";
}

// Every widget made here is 50 by 20; only class, name and position vary. The extra text lands
// inside the element after the geometry, so it can carry further properties.
std::string widget(const std::string& cls, const std::string& name, int x, int y, const std::string& extra = "") {
    return "<widget class=\"" + cls + "\" name=\"" + name + "\"><property name=\"geometry\"><rect><x>" +
           std::to_string(x) + "</x><y>" + std::to_string(y) +
           "</y><width>50</width><height>20</height></rect></property>" + extra + "</widget>";
}

TEST(DialogTemplateReader, ReadsTheSubset) {
    const std::string text = ui_file(
        widget("QLabel", "label", 1, 2, "<property name=\"text\"><string>Name:</string></property>") +
        widget("QLineEdit", "name_1161", 5, 6,
               "<property name=\"echoMode\"><enum>QLineEdit::Password</enum></property>"
               "<property name=\"enabled\"><bool>false</bool></property>") +
        "<widget class=\"QGroupBox\" name=\"group_300\"><property name=\"geometry\"><rect><x>10</x><y>40</y>"
        "<width>100</width><height>50</height></rect></property>"
        "<property name=\"title\"><string>Kind</string></property>" +
        widget("QRadioButton", "one_301", 5, 15, "<property name=\"checked\"><bool>true</bool></property>") +
        "</widget>" + widget("QComboBox", "combo_400", 0, 0, "<property name=\"editable\"><bool>true</bool></property>"));
    std::string error;
    const auto t = ParseDialogTemplate(text, &error);
    ASSERT_TRUE(t.has_value()) << error;
    EXPECT_EQ(t->title, u"Seven");
    EXPECT_EQ(t->cx, 200);
    // Items come out as one flat list in document order: label, edit, group box, the radio button
    // inside the box, combo box. The child of the group directly follows it, and the indexes below
    // depend on that order.
    ASSERT_EQ(t->items.size(), 5u);
    EXPECT_EQ(t->items[0].id, -1);
    EXPECT_EQ(t->items[0].text, u"Name:");
    EXPECT_EQ(t->items[1].id, 1161);
    EXPECT_TRUE(t->items[1].style & ES_PASSWORD);
    EXPECT_TRUE(t->items[1].style & WS_DISABLED);
    EXPECT_EQ(t->items[2].text, u"Kind");
    // The button type is a number held in the low style bits, not a set of flags, so it is masked
    // out and compared as a whole.
    EXPECT_EQ(t->items[2].style & BS_TYPEMASK, BS_GROUPBOX);
    // Controls inside a group box are placed relative to the dialog.
    EXPECT_EQ(t->items[3].id, 301);
    // The box stands at 10,40 and the radio button at 5,15 inside it, which gives 10 + 5 = 15 and
    // 40 + 15 = 55.
    EXPECT_EQ(t->items[3].x, 15);
    EXPECT_EQ(t->items[3].y, 55);
    EXPECT_TRUE(t->items[3].checked);
    // The two lowest bits hold the combo type: 1 simple, 2 drop-down, 3 drop-down list. Testing
    // for bit 2 alone would also accept the list type, which has no edit field, so the value is
    // compared for equality.
    EXPECT_EQ(t->items[4].style & 0x3, CBS_DROPDOWN);
}

TEST(DialogTemplateReader, RefusesWhatItDoesNotKnow) {
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    // Each case also names a piece of the expected message, so input refused for some other reason
    // fails the test. For the broken XML that piece is the word line, which belongs to a report of
    // the position.
    const Case cases[] = {
        {"layout", ui_file("<layout class=\"QVBoxLayout\" name=\"l\"/>"), "layouts"},
        {"unknown class", ui_file(widget("QSlider", "s_5", 0, 0)), "unsupported widget class"},
        {"unknown style", ui_file(widget("QLineEdit", "e_5", 0, 0,
                                         "<property name=\"windowStyle\"><string>ES_SHOUT</string></property>")),
         "unknown style"},
        {"not a ui file", "<html/>", "not a .ui file"},
        {"broken xml", "<ui><widget class=\"QDialog\" name=\"d\">", "line"},
        {"no dialog", "<ui version=\"4.0\"></ui>", "no dialog"},
        {"huge geometry", ui_file(widget("QLabel", "l", 99999, 0)), "bad number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(ParseDialogTemplate(c.text, &error).has_value());
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(DialogTemplateReader, IdsComeFromTheEndOfTheName) {
    // The id is the number after the last underscore, or the whole name if it is all digits. In
    // x12 no underscore separates the digits, so it gives -1; 70000 does not fit into 16 bits and
    // gives -1 as well. A control without an id is still kept as an item.
    const std::pair<const char*, int> cases[] = {
        {"ok_1", 1}, {"prompt_1160", 1160}, {"1009", 1009}, {"label", -1}, {"x12", -1}, {"big_70000", -1},
    };
    for (const auto& [name, id] : cases) {
        SCOPED_TRACE(name);
        const auto t = ParseDialogTemplate(ui_file(widget("QLabel", name, 0, 0)), nullptr);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->items.at(0).id, id);
    }
}

TEST(DialogTemplateReader, RandomBytesNeverCrash) {
    std::mt19937 random(1234);
    const std::string base = ui_file(widget("QLineEdit", "e_1", 1, 1) + widget("QPushButton", "ok_1", 2, 2));
    // A round replaces 1 to 8 bytes, and every third round then cuts the text to a random shorter
    // length, possibly zero. The fixed seed makes a failing round repeatable. Changed text may
    // still parse, so neither outcome is asserted, only the item limit on success.
    for (int round = 0; round < 300; ++round) {
        std::string text = base;
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) text[random() % text.size()] = static_cast<char>(random() % 256);
        if (round % 3 == 0) text.resize(random() % text.size());
        std::string error;
        const auto t = ParseDialogTemplate(text, &error);
        if (t) {
            EXPECT_LE(t->items.size(), MAX_TEMPLATE_ITEMS);
        }
    }
}

}  // namespace

// A module with one damaged field used to reach Qt's resource system, which
// reads its offsets unchecked, and crashed the program at start-up. Each
// damage below is refused by the check and by the loader, like a missing file.
namespace {

// Uses EXPECT because GoogleTest's ASSERT macros return without a value and do not compile in a
// function that returns one. A failed read is recorded as a failure and yields an empty string.
std::string module_bytes() {
    const auto bytes = ReadFileToString(module_path());
    EXPECT_TRUE(bytes.has_value()) << module_path();
    return bytes.value_or(std::string());
}

// Reads a big-endian number: the bytes 00 00 00 14 give 20. The casts through unsigned char matter
// where char is signed, since a byte of FF would otherwise spread its sign over the upper bits.
// The caller must ensure that at + 3 lies inside the string.
std::uint32_t get32(const std::string& b, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) | static_cast<unsigned char>(b[at + 3]);
}

void put32(std::string& b, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

// Where the nodes of the real module are: the tree, the node size, the first
// file node and the first folder below the root.
struct Layout {
    std::size_t tree = 0;
    std::size_t node_size = 0;
    std::size_t file_node = 0;    // position of the node
    std::size_t folder_node = 0;  // position of a folder that is not the root
};

Layout layout_of(const std::string& b) {
    Layout l;
    l.tree = get32(b, 8);
    // Nodes from version 2 on end with eight more bytes, which nested_image below fills with
    // zeros; 14 + 8 = 22.
    l.node_size = get32(b, 4) >= 2 ? 22 : 14;
    // Starts at 1 to skip the root and stops once both kinds are found or the next node would not
    // fit. With the tree at 20 and nodes of 22 bytes, node 1 covers bytes 42 to 63. A position
    // left at 0 means not found, since no node after the root can start there; callers assert on
    // that.
    for (std::size_t i = 1; l.tree + (i + 1) * l.node_size <= b.size() && (!l.file_node || !l.folder_node); ++i) {
        const std::size_t at = l.tree + i * l.node_size;
        // The flags are a big-endian 16-bit value at offset 4, so the folder bit sits in the
        // second byte, at offset 5.
        const bool folder = (static_cast<unsigned char>(b[at + 5]) & 0x02) != 0;
        if (folder && !l.folder_node) l.folder_node = at;
        if (!folder && !l.file_node) l.file_node = at;
    }
    return l;
}

}  // namespace

TEST(ResourceModuleFile, TheBuiltModulePassesTheCheck) {
    const std::string b = module_bytes();
    std::string reason;
    EXPECT_TRUE(CheckResourceImage(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), &reason)) << reason;
    const HMODULE module = LoadResourceModuleImage(b);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(LoadModuleString(module, 143), std::u16string(u"Kelvara"));
    FreeResourceModule(module);
}

TEST(ResourceModuleFile, DamagedModulesAreRefusedNeverRead) {
    const std::string good = module_bytes();
    const Layout l = layout_of(good);
    ASSERT_NE(l.file_node, 0u);
    ASSERT_NE(l.folder_node, 0u);
    const auto size = static_cast<std::uint32_t>(good.size());
    using Damage = std::function<void(std::string&)>;
    // Offsets used in these damages: a node starts with its name offset, with flags at 4; a folder
    // has its child count at 6 and first child index at 10, while a file has its data offset at
    // 10. A name is a 2-byte length, a 4-byte hash and then UTF-16 units from byte 6, high byte
    // first.
    const struct {
        const char* name;
        Damage damage;
    } cases[] = {
        {"signature", [](std::string& b) { b[1] = 'x'; }},
        {"version 0", [](std::string& b) { put32(b, 4, 0); }},
        {"version 4", [](std::string& b) { put32(b, 4, 4); }},
        {"tree offset 7FFFFFF0", [](std::string& b) { put32(b, 8, 0x7FFFFFF0); }},
        {"tree offset at the end", [size](std::string& b) { put32(b, 8, size); }},
        {"tree offset leaves no root", [size](std::string& b) { put32(b, 8, size - 3); }},
        {"data offset past the end", [size](std::string& b) { put32(b, 12, size + 100); }},
        {"names offset past the end", [](std::string& b) { put32(b, 16, 0xFFFFFFFF); }},
        {"unknown file flags", [](std::string& b) { if (get32(b, 4) >= 3) put32(b, 20, 0x80); else b.clear(); }},
        {"cut inside the header", [](std::string& b) { b.resize(17); }},
        {"the root is a file", [l](std::string& b) { b[l.tree + 5] = 0; }},
        {"a name past the end", [l](std::string& b) { put32(b, l.file_node, 0x7FFFFF00); }},
        {"a name's length past the end", [l](std::string& b) {
             const std::size_t name = get32(b, 16) + get32(b, l.file_node);
             b[name] = '\xFF';
             b[name + 1] = '\xFF';
             // A length of FFFF means 65535 units, or 131070 bytes, which a large module could
             // really contain after this point. Leaving at most 1000 bytes after the name's start
             // of text makes the length run past the end whatever the module's size.
             b.resize(std::min(b.size(), name + 6 + 1000));
         }},
        {"a file's data offset past the end", [l](std::string& b) { put32(b, l.file_node + 10, 0x7FFFFFF0); }},
        {"a file's data length past the end", [l](std::string& b) {
             put32(b, get32(b, 12) + get32(b, l.file_node + 10), 0x7FFFFFF0);
         }},
        {"children past the end", [l](std::string& b) { put32(b, l.folder_node + 6, 0x00FFFFFF); }},
        {"first child past the end", [l](std::string& b) { put32(b, l.folder_node + 10, 0x7FFFFFF0); }},
        {"a folder that holds the root (a loop)", [l](std::string& b) { put32(b, l.folder_node + 10, 0); }},
        {"the root holds itself", [l](std::string& b) { put32(b, l.tree + 10, 0); }},
        {"unknown node flags", [l](std::string& b) { b[l.file_node + 5] = '\x10'; }},
        // A folder named "", "." or ".." is a path back into itself (found by the fuzzer: a timeout).
        {"a folder with an empty name", [l](std::string& b) {
             const std::size_t name = get32(b, 16) + get32(b, l.folder_node);
             b[name] = b[name + 1] = 0;
         }},
        {"a folder named ..", [l](std::string& b) {
             const std::size_t name = get32(b, 16) + get32(b, l.folder_node);
             // Writes length 2 and two dots in place, each as a zero byte followed by the
             // character. The hash in bytes 2 to 5 stays that of the old name.
             b[name] = 0, b[name + 1] = 2;
             b[name + 6] = b[name + 8] = 0, b[name + 7] = b[name + 9] = '.';
         }},
        {"a file name with a slash", [l](std::string& b) {
             const std::size_t name = get32(b, 16) + get32(b, l.file_node);
             b[name + 6] = 0, b[name + 7] = '/';
         }},
        {"a packed entry that unpacks to 2 GB", [l](std::string& b) {
             // Marks the file as compressed, which makes the first four bytes of its data the
             // unpacked size. The stored length of 8 covers that field and four bytes more, so it
             // fits the image; only the claimed size of 2147483647 bytes is out of proportion.
             b[l.file_node + 5] = '\x01';
             const std::size_t entry = get32(b, 12) + get32(b, l.file_node + 10);
             put32(b, entry, 8);
             put32(b, entry + 4, 0x7FFFFFFF);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every damage starts from the unspoilt bytes, so the cases do not add up and can be
        // reordered freely.
        std::string b = good;
        c.damage(b);
        EXPECT_FALSE(CheckResourceImage(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
        EXPECT_EQ(LoadResourceModuleImage(b), nullptr);
    }
}

TEST(ResourceModuleFile, CutOrBitFlippedModulesNeverCrash) {
    const std::string good = module_bytes();
    // The header takes 20 bytes, or 24 from version 3 on, where a flags field follows at 20. The
    // short cuts fall inside the header and at both of its possible ends; the last one loses a
    // single byte.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{19}, std::size_t{20}, std::size_t{24},
                            good.size() / 3, good.size() / 2, good.size() - 1}) {
        SCOPED_TRACE(cut);
        const std::string b = good.substr(0, cut);
        EXPECT_FALSE(CheckResourceImage(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
        EXPECT_EQ(LoadResourceModuleImage(b), nullptr);
    }
    // 2 % of the bits of the first kilobyte (header, tree and names), fixed seed.
    std::mt19937 random(20240611);
    for (int round = 0; round < 40; ++round) {
        std::string b = good;
        const std::size_t span = std::min<std::size_t>(b.size(), 1024);
        // For a full 1024 bytes this is 8192 / 50 = 163 flips. A bit drawn twice flips back, so
        // the number of changed bits can be lower.
        for (std::size_t i = 0; i < span * 8 / 50; ++i) {
            const std::size_t bit = random() % (span * 8);
            b[bit / 8] = static_cast<char>(b[bit / 8] ^ (1 << (bit % 8)));
        }
        // Some flipped images may still load, so the result is not asserted; a module that does
        // load is freed before the next round.
        if (const HMODULE module = LoadResourceModuleImage(b)) FreeResourceModule(module);
    }
}

namespace {

// A version-2 image by hand: `folders` nested folders below the root, the
// last holding `files` files; every node shares one name and one empty entry.
std::string nested_image(int folders, int files) {
    const auto be32 = [](std::string& out, std::uint32_t v) {
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    const auto be16 = [](std::string& out, std::uint16_t v) {
        out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v));
    };
    std::string tree;
    for (int i = 0; i <= folders; ++i) {  // node i is a folder; node 0 the root
        be32(tree, 0);
        be16(tree, 0x02);
        const bool last = i == folders;
        be32(tree, last ? static_cast<std::uint32_t>(files) : 1);
        // Nodes are stored in a row, so the first child of folder i is node i + 1. For the last
        // folder that index is where the file nodes begin: with 3 folders and 2 files, nodes 0 to
        // 3 are folders and nodes 4 and 5 are files.
        be32(tree, static_cast<std::uint32_t>(i + 1));
        tree.append(8, '\0');
    }
    for (int i = 0; i < files; ++i) {
        // A file node fills the same 22 bytes as a folder node: 4 for the name, three 2-byte
        // fields, 4 for the data offset and 8 zeros. Name and data offsets are 0, so the files
        // share both entries.
        be32(tree, 0);
        be16(tree, 0);
        be16(tree, 0);
        be16(tree, 0);
        be32(tree, 0);
        tree.append(8, '\0');
    }
    std::string names;
    be16(names, 1);
    // Qt's name hash of a single character is the character's own code, so this value is the hash
    // and the next one is the text.
    be32(names, 'a');
    be16(names, 'a');
    std::string data;
    be32(data, 0);
    std::string image = "qres";
    be32(image, 2);
    be32(image, 20);                                        // tree
    // The header is 20 bytes, followed by tree, data and names, and the offsets must match the
    // order in which the parts are joined below. With 3 folders and 2 files the tree takes 6 * 22
    // = 132 bytes, so data start at 152 and names at 156.
    be32(image, static_cast<std::uint32_t>(20 + tree.size()));  // data
    be32(image, static_cast<std::uint32_t>(20 + tree.size() + data.size()));  // names
    return image + tree + data + names;
}

bool passes(const std::string& b) {
    return CheckResourceImage(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
}

}  // namespace

// A fuzzed module of thousands of nested folders passed the bounds checks and
// kept the loader walking its paths for many seconds; depth and node count
// are now bounded well above what our module needs.
TEST(ResourceModuleFile, TreesDeeperOrLargerThanTheLimitsAreRefused) {
    EXPECT_TRUE(passes(nested_image(3, 2)));
    // Fixes the depth limit at its exact edge: one nested folder more, in the next line, is
    // refused.
    EXPECT_TRUE(passes(nested_image(RESOURCE_IMAGE_MAX_DEPTH - 1, 1)));
    EXPECT_FALSE(passes(nested_image(RESOURCE_IMAGE_MAX_DEPTH, 1)));
    EXPECT_FALSE(passes(nested_image(3000, 1)));
    // The root and one folder add two nodes to the files, so this image has one node fewer than
    // the limit, while the next has two more than it.
    EXPECT_TRUE(passes(nested_image(1, static_cast<int>(RESOURCE_IMAGE_MAX_NODES) - 3)));
    EXPECT_FALSE(passes(nested_image(1, static_cast<int>(RESOURCE_IMAGE_MAX_NODES))));
    EXPECT_EQ(LoadResourceModuleImage(nested_image(3000, 1)), nullptr);
}
