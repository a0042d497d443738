#pragma once
// The About property sheet: the program's version page first (template 115
// of the program's own resources), then the pages the loaded extension
// modules offer and the Language page. The version page names this system
// and shows what support asks for: the build's commit and the versions of
// the Qt, ICU and OpenSSL libraries the program runs with.
//
// User-interface thread only.

#include "platform/ui/dialog.h"

#include <string>
#include <optional>
#include <string_view>
#include <vector>

constexpr UINT ABOUT_VERSION_PAGE = 115;
constexpr int ABOUT_COMPANY_TEXT = 1035;
constexpr int ABOUT_PLATFORM_TEXT = 1041;
constexpr int ABOUT_VERSION_TEXT = 1020;
constexpr int ABOUT_BUILD_TEXT = 1601;      // the build's commit
constexpr int ABOUT_LIBRARIES_TEXT = 1602;  // Qt, ICU and OpenSSL versions
constexpr int ABOUT_PICTURE = 1603;         // bitmap 217 of the program
constexpr UINT ABOUT_PICTURE_BITMAP = 217;

// Shows the sheet modally, owned by `owner`; a sheet that cannot be made is ignored.
void ShowAboutBox(HWND owner);
INT_PTR About_version_page_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// The text of the first of `paths` that is a regular file of at most 64 KB;
// a FIFO or a device there is passed over, never waited on or read without end.
std::string ReadOsRelease(const std::vector<std::string>& paths);
// "Linux", with the distribution's PRETTY_NAME when the os-release text has one.
std::u16string PlatformNameFromOsRelease(std::string_view os_release);
// The company line: string 166 of the resource module when string 167 holds
// its length, else the built-in one.
std::u16string AboutCompanyLine(const std::optional<std::u16string>& name, const std::optional<std::u16string>& length);
