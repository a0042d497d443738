// The folder watch the network-extension retry asks before it lists the
// program's folder again.
#include "platform/folder_watch.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using test_support::TempDir;

TEST(FolderChangeWatch, ReportsEachKindOfChangeOnceAndNothingElse) {
    TempDir dir;
    std::ofstream(dir.file("old.so")) << "x";
    FolderChangeWatch watch(dir.path());
    ASSERT_TRUE(watch.Watching());
    EXPECT_FALSE(watch.TakeChanged());

    const struct {
        const char* name;
        void (*change)(const TempDir&);
    } cases[] = {
        {"a new file", [](const TempDir& d) { std::ofstream(d.file("new.so")) << "y"; }},
        {"a file written", [](const TempDir& d) { std::ofstream(d.file("old.so"), std::ios::app) << "z"; }},
        {"a file renamed", [](const TempDir& d) { std::rename(d.file("new.so").c_str(), d.file("kvnet.so").c_str()); }},
        {"a file removed", [](const TempDir& d) { std::remove(d.file("kvnet.so").c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(dir);
        EXPECT_TRUE(watch.TakeChanged());
        EXPECT_FALSE(watch.TakeChanged());
    }
    // Reading a file changes nothing.
    std::string text;
    std::ifstream(dir.file("old.so")) >> text;
    EXPECT_FALSE(watch.TakeChanged());
}

TEST(FolderChangeWatch, AMissingFolderIsListedEveryTime) {
    FolderChangeWatch watch("/nonexistent/folder/of/modules");
    EXPECT_FALSE(watch.Watching());
    EXPECT_TRUE(watch.TakeChanged());
    EXPECT_TRUE(watch.TakeChanged());
}

}  // namespace
