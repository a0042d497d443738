// The resource module built from resources/: strings, templates with their
// control ids, the status icons; and the template reader's subset.
#include "platform/ui/resource_module.h"

#include "platform/files.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_template.h"
#include "support/temp_dir.h"
#include "ui_test_support.h"

#include <algorithm>
#include <random>

namespace {

std::string module_path() { return JoinPath(GetExecutableFolder(), RESOURCE_MODULE_NAME); }

class ResourceModule : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadResourceModule(module_path());
        ASSERT_NE(module_, nullptr) << module_path();
    }
    void TearDown() override { FreeResourceModule(module_); }
    HMODULE module_ = nullptr;
};

const DialogItemTemplate* item_with_id(const DialogTemplate& t, int id) {
    for (const auto& item : t.items)
        if (item.id == id) return &item;
    return nullptr;
}

TEST_F(ResourceModule, StringsAreReadWithTheirEscapes) {
    EXPECT_EQ(LoadModuleString(module_, 124), std::u16string(u"SOFTWARE\\Tarnwick\\"));
    EXPECT_EQ(LoadModuleString(module_, 143), std::u16string(u"Kelvara"));
    EXPECT_FALSE(LoadModuleString(module_, 9999).has_value());
    EXPECT_FALSE(LoadModuleString(nullptr, 124).has_value());
}

TEST_F(ResourceModule, EveryTemplateHoldsTheControlsTheProgramAddresses) {
    struct Case {
        UINT id;
        std::vector<std::pair<int, const char16_t*>> controls;  // id, class
    };
    const Case cases[] = {
        {3005,
         {{1160, WC_STATIC}, {1161, WC_EDIT}, {1228, WC_EDIT}, {1229, WC_EDIT}, {1230, WC_EDIT}, {1, WC_BUTTON},
          {2, WC_BUTTON}}},
        {45000, {{44000, WC_LISTVIEW}}},
        {106, {{1009, WC_LISTBOX}, {1013, WC_BUTTON}, {2, WC_BUTTON}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto t = LoadDialogTemplate(module_, c.id);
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
    EXPECT_FALSE(LoadResourceBitmap(module_, 121, &w, &h, &pixels));
}

TEST(ResourceModuleFile, MissingOrForeignFilesAreRefused) {
    test_support::TempDir dir;
    EXPECT_EQ(LoadResourceModule(dir.file("Ostravin.kvc")), nullptr);
    test_support::WriteFileBytes(dir.file("junk.kvc"), "this is not a resource module");
    EXPECT_EQ(LoadResourceModule(dir.file("junk.kvc")), nullptr);
    EXPECT_FALSE(IsResourceModule(reinterpret_cast<HMODULE>(0x1234)));
}

TEST(ResourceModuleFile, ContentsStayWhenTheFileIsReplaced) {
    test_support::TempDir dir;
    const std::string copy = dir.file("Ostravin.kvc");
    ASSERT_TRUE(CopyFilePath(module_path(), copy, true));
    const HMODULE module = LoadResourceModule(copy);
    ASSERT_NE(module, nullptr);
    test_support::WriteFileBytes(copy, "overwritten");
    EXPECT_EQ(LoadModuleString(module, 124), std::u16string(u"SOFTWARE\\Tarnwick\\"));
    EXPECT_TRUE(LoadDialogTemplate(module, 3005).has_value());
    EXPECT_TRUE(FreeResourceModule(module));
    EXPECT_FALSE(FreeResourceModule(module));
}

std::string ui_file(const std::string& children) {
    return "<ui version=\"4.0\"><widget class=\"QDialog\" name=\"dialog_7\">"
           "<property name=\"geometry\"><rect><x>0</x><y>0</y><width>200</width><height>100</height></rect></property>"
           "<property name=\"windowTitle\"><string>Seven</string></property>" +
           children + "</widget></ui>";
}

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
    ASSERT_EQ(t->items.size(), 5u);
    EXPECT_EQ(t->items[0].id, -1);
    EXPECT_EQ(t->items[0].text, u"Name:");
    EXPECT_EQ(t->items[1].id, 1161);
    EXPECT_TRUE(t->items[1].style & ES_PASSWORD);
    EXPECT_TRUE(t->items[1].style & WS_DISABLED);
    EXPECT_EQ(t->items[2].text, u"Kind");
    EXPECT_EQ(t->items[2].style & BS_TYPEMASK, BS_GROUPBOX);
    // Controls inside a group box are placed relative to the dialog.
    EXPECT_EQ(t->items[3].id, 301);
    EXPECT_EQ(t->items[3].x, 15);
    EXPECT_EQ(t->items[3].y, 55);
    EXPECT_TRUE(t->items[3].checked);
    EXPECT_EQ(t->items[4].style & 0x3, CBS_DROPDOWN);
}

TEST(DialogTemplateReader, RefusesWhatItDoesNotKnow) {
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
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
