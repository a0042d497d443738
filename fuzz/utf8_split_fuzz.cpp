// Host data of a UTF-8 host become display bytes, read by read: the output
// must be the stream's, however the network cut it. The first byte picks
// the display page (a single-byte page, or one of every multi-byte page the
// catalogue lists that can be a display page), the second seeds the sizes
// of the reads (1 to 16 bytes); the rest is what the host sends. The stream
// is converted whole by one translator and in reads by another.
#include "foundation/code_page_catalogue.h"
#include "foundation/code_page_translator.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

CConverterDataStore& store() {
    static CConverterDataStore data{CConverterDataStore::Options{}};
    return data;
}

// A page whose bytes mean one thing or another by the shifts before them
// (ISO-2022, HZ) gives every piece of output its own shifts: its display
// bytes are no function of the characters alone, whatever the reads.
bool stateful(DWORD page) { return (page >= 50220 && page <= 50229) || page == 52936; }

// The pages a UTF-8 session may show its host in: two single-byte pages and
// every multi-byte page of the catalogue other than EBCDIC, Unicode and
// stateful ones.
const std::vector<DWORD>& display_pages() {
    static const std::vector<DWORD> pages = [] {
        std::vector<DWORD> out{1252, 1251};
        CCodePageTranslator probe(store());
        for (const CodePageInfo* row = CodePageCatalogue; row->code_page; ++row) {
            if (row->ebcdic || !IsMultiByteCodePage(row->code_page)) continue;
            if (GetCodePageFamily(row->code_page) == CODE_PAGE_FAMILY_UNICODE || stateful(row->code_page)) continue;
            if (probe.SetDisplayCodePage(row->code_page)) out.push_back(row->code_page);
        }
        return out;
    }();
    return pages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 0x10000) return 0;
    const std::vector<DWORD>& pages = display_pages();
    const DWORD page = pages[data[0] % pages.size()];
    std::uint32_t seed = data[1] * 2654435761u + 1;
    const std::string stream(reinterpret_cast<const char*>(data + 2), size - 2);

    CCodePageTranslator whole_translator(store());
    CCodePageTranslator split_translator(store());
    for (CCodePageTranslator* t : {&whole_translator, &split_translator}) {
        if (!t->SetDisplayCodePage(page) || !t->SetServerCodePage(65001) || !t->IsUtf8Mode()) __builtin_trap();
    }
    std::string whole = stream;
    whole_translator.ConvertUtf8InPlace(whole);
    std::string split;
    for (std::size_t at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t n = std::min<std::size_t>(1 + (seed >> 16) % 16, stream.size() - at);
        std::string read = stream.substr(at, n);
        at += n;
        const int length = split_translator.ConvertUtf8InPlace(read);
        if (length != static_cast<int>(read.size())) __builtin_trap();
        split += read;
    }
    if (whole != split) {
        // Where the two first differ, for the one who reads the finding.
        std::size_t at = 0;
        while (at < whole.size() && at < split.size() && whole[at] == split[at]) ++at;
        std::fprintf(stderr, "page %u: whole and split differ at byte %zu of %zu and %zu\n", unsigned(page), at,
                     whole.size(), split.size());
        for (const std::string* text : {&whole, &split}) {
            for (std::size_t i = at > 8 ? at - 8 : 0; i < text->size() && i < at + 16; ++i)
                std::fprintf(stderr, "%02X ", static_cast<unsigned char>((*text)[i]));
            std::fprintf(stderr, "\n");
        }
        __builtin_trap();
    }
    return 0;
}
