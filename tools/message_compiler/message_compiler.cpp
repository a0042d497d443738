// Build-time compiler of the message catalogue: reads the readable source
// (resources/emulate_msg.txt), writes the binary "emulate.msg", and reads the
// result back through the program's own reader before it is installed, so a
// catalogue the program would refuse never leaves the build.
//
//   message_compiler <source.txt> <output.msg>
#include "foundation/message_catalogue_format.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

bool read_file(const char* path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *out = buffer.str();
    return !in.bad();
}

// Every record must read back as its text padded to the width.
bool verify(const std::string& image, const MessageCatalogueGroups& groups, std::string* error) {
    if (CheckMessageImage(image) != MSG_STATUS_LOADED) {
        *error = "the written image fails the header check";
        return false;
    }
    for (int g = 0; g < MSG_GROUP_COUNT; ++g) {
        const MessageCatalogueGroup& group = groups[std::size_t(g)];
        const MessageGroupEntry entry = ReadMessageGroupEntry(image, g);
        if (entry.count != group.texts.size()) {
            *error = "group " + std::to_string(g) + ": record count does not read back";
            return false;
        }
        for (std::size_t i = 0; i < group.texts.size(); ++i) {
            std::string expected = group.texts[i];
            expected.resize(std::size_t(group.width), ' ');
            const auto record = FindMessageRecord(image, g, int(i));
            if (!record || *record != expected) {
                *error = "group " + std::to_string(g) + " record " + std::to_string(i) + " does not read back";
                return false;
            }
        }
        if (FindMessageRecord(image, g, int(group.texts.size()))) {
            *error = "group " + std::to_string(g) + ": a record past the last one reads back";
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <source.txt> <output.msg>\n", argv[0]);
        return 2;
    }
    std::string source;
    if (!read_file(argv[1], &source)) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    MessageCatalogueGroups groups;
    std::string error;
    if (!ParseMessageCatalogueSource(source, &groups, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::string image;
    if (!WriteMessageCatalogueImage(groups, &image, &error) || !verify(image, groups, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }

    // Written beside the target and renamed, so a failed build never leaves
    // half a catalogue in place.
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(image.data(), std::streamsize(image.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "%s: cannot write\n", temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "%s: cannot rename to %s\n", temporary.c_str(), argv[2]);
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
