#pragma once
// REFORMAT.BIN: the screen groups of the reformatter definitions, their
// reader (LoadReformatterFile) and the save operation that writes the same
// layout (the program itself never saves; tools and fixtures do).
//
// The file is outside input: every count and length is checked against what
// remains before anything is allocated for it. A damaged block drops the
// group it belongs to, keeps every group completed before it and is logged
// with its offset, tag and reason. User-interface thread only.

#include "reformatter/screen_modifications.h"
#include "reformatter/support_actions.h"
#include "reformatter/verify_tests.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CScreenGroup {
public:
    virtual ~CScreenGroup();
    // Each null when the file has no such block.
    std::unique_ptr<CScreenModifications> modifications;
    std::unique_ptr<CVerifyScreenTestList> tests;
    std::unique_ptr<CReformatItemList> supporting;
    std::unique_ptr<CReformatItemList> closing;
    std::unique_ptr<CReformatItemList> results;
    std::u16string name;     // at most 299 characters
    std::u16string comment;  // at most 999 characters
};

struct ReformatDefinitions {
    std::vector<std::unique_ptr<CScreenGroup>> groups;  // file order
    std::unique_ptr<CScreenGroup> global;               // blocks after the global marker
};

// What one read found.
struct ReformatReadResult {
    bool complete = false;          // the end tag was reached
    std::size_t failure_offset = 0;  // where the damage starts
    std::uint16_t failure_tag = 0;   // the block or tag being read
    std::string reason;              // empty when complete
};

// Reads the file image into `into`, appending groups. The groups completed
// before any damage stay; the group whose block is damaged is dropped.
ReformatReadResult Read_reformatter_definitions(std::string_view bytes, ReformatDefinitions* into);

// Writes the definitions in the layout the reader reads.
std::string Save_reformatter_definitions(const ReformatDefinitions& definitions);
// One group's blocks (after its 0xFFF0 tag) and the name block.
void Save_screen_group(const CScreenGroup& group, ReformatByteWriter& out);

// Reads the file at `path` into the runtime's definitions: 0 when it cannot
// be opened (nothing changes), else 1. A damaged file shows the read-error
// box; what was read before the damage stays loaded.
int LoadReformatterFile(const std::string& path);

// The largest REFORMAT.BIN the reader takes (far above any real file).
constexpr std::size_t REFORMAT_FILE_MAX_SIZE = 16u << 20;
