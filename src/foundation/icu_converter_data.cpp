// Loading ICU's converter data and the per-translator lead-byte cache.

#include "foundation/icu_converter_data.h"

#include "foundation/icu_wrappers.h"
#include "foundation/log.h"
#include "platform/files.h"
#include "platform/message_box.h"

#include <unicode/udata.h>
#include <unicode/utypes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

namespace {

// ICU's complete data are about 30 MB; anything far beyond is not a data file
// and is not read into memory.
constexpr std::int64_t MAX_DATA_FILE_SIZE = 256 * 1024 * 1024;

// The smallest header size ICU has used (older releases wrote exactly 128).
constexpr unsigned MIN_HEADER_SIZE = 128;
constexpr std::size_t LAST_SCANNED_OFFSET = 65536;

bool header_at(const BYTE* image, std::size_t size, std::size_t offset) {
    if (offset > size || size - offset < 4) return false;
    const unsigned header_size = image[offset] | (image[offset + 1] << 8);
    return image[offset + 2] == 0xDA && image[offset + 3] == 0x27 && header_size >= MIN_HEADER_SIZE &&
           header_size <= size - offset;
}

// Images handed to ICU are kept here for the life of the process, so they
// stay reachable after their store has gone. Never destroyed: ICU may be used
// by static destructors that run after this list would be.
std::mutex retained_mutex;
std::vector<BYTE*>& retained_images() {
    static auto* images = new std::vector<BYTE*>;
    return *images;
}

// True when ICU opens a converter without a data file of ours.
bool builtin_data_usable() {
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("ibm-37", &error);
    if (converter != nullptr) ucnv_close(converter);
    return U_SUCCESS(error) && converter != nullptr;
}

void show_warning(const char16_t* text, const char16_t* caption) {
    ShowPlatformMessageBox(text, caption, MB_OK | MB_ICONWARNING);
}

std::string process_data_file() {
    const char* named = std::getenv("KELVARA_ICU_DATA");
    if (named != nullptr && named[0] != 0) return named;
    std::optional<std::string> beside = FindFileNoCase(GetExecutableFolder(), U_ICUDATA_NAME ".dat");
    return beside ? *beside : std::string();
}

}  // namespace

std::int64_t FindIcuCommonDataHeader(const BYTE* image, std::size_t size) {
    if (image == nullptr) return -1;
    if (header_at(image, size, 4096)) return 4096;
    if (header_at(image, size, 1024)) return 1024;
    for (std::size_t offset = 0; offset <= LAST_SCANNED_OFFSET; offset += 16) {
        if (header_at(image, size, offset)) return static_cast<std::int64_t>(offset);
    }
    return -1;
}

UErrorCode SetIcuCommonData(const void* data) {
    UErrorCode error = U_ZERO_ERROR;
    udata_setCommonData(data, &error);
    return error;
}

CConverterDataStore::CConverterDataStore(Options options) : options_(std::move(options)) {}

CConverterDataStore::~CConverterDataStore() {
    if (image_ != nullptr) release_image();
}

void CConverterDataStore::Load() {
    if (references_.fetch_add(1) + 1 != 1) return;
    // The file goes to ICU before anything else opens a converter, so that its
    // data are found first.
    if (image_ == nullptr && !options_.data_file.empty()) load_file();
    builtin_usable_ = options_.builtin_data && builtin_data_usable();
}

void CConverterDataStore::Release() {
    const int left = references_.fetch_sub(1) - 1;
    if (left != 0) return;
    if (image_ != nullptr) release_image();
}

bool CConverterDataStore::HasData() const { return (image_ != nullptr && image_handed_) || builtin_usable_; }

void CConverterDataStore::load_file() {
    const std::string path = NormalizePath(options_.data_file);
    std::FILE* file = OpenRegularFile(path, 0);
    if (file == nullptr) return;  // no data file: the built-in data serve, without a word
    ++file_reads_;
    std::int64_t size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size <= 0 || size > MAX_DATA_FILE_SIZE || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        if (size > MAX_DATA_FILE_SIZE) LogLine(3, LOG_CORE, "Language data file %s is too large", path.c_str());
        return;
    }
    BYTE* image = new (std::nothrow) BYTE[static_cast<std::size_t>(size)];
    if (image == nullptr) {
        std::fclose(file);
        show_warning(u"Insufficient memory to load the language support.", u"Memory Error");
        return;
    }
    const std::size_t read = std::fread(image, 1, static_cast<std::size_t>(size), file);
    std::fclose(file);
    if (read != static_cast<std::size_t>(size)) {
        delete[] image;
        return;
    }
    const std::int64_t offset = FindIcuCommonDataHeader(image, read);
    UErrorCode error = U_INVALID_FORMAT_ERROR;
    if (offset >= 0) error = options_.hand_to_icu(image + offset);
    if (U_FAILURE(error)) {
        delete[] image;
        LogLine(3, LOG_CORE, "Language data file %s refused (%d)", path.c_str(), static_cast<int>(error));
        show_warning(u"The language support data is corrupted.", u"Language Error");
        return;
    }
    image_ = image;
    image_size_ = read;
    image_handed_ = true;
    LogLine(1, LOG_CORE, "Language data loaded from %s", path.c_str());
}

void CConverterDataStore::release_image() {
    if (image_handed_ && options_.handler_keeps_image) {
        // ICU still reads this memory; it stays with the process.
        std::lock_guard<std::mutex> lock(retained_mutex);
        retained_images().push_back(image_);
    } else {
        delete[] image_;
        ++image_releases_;
    }
    image_ = nullptr;
    image_size_ = 0;
    image_handed_ = false;
}

CConverterDataStore& ProcessConverterData() {
    static CConverterDataStore store(CConverterDataStore::Options{process_data_file(), true, SetIcuCommonData, true});
    return store;
}

void LoadConverterData() { ProcessConverterData().Load(); }

void ReleaseConverterData() { ProcessConverterData().Release(); }

bool HasConverterData() { return ProcessConverterData().HasData(); }

CConverterSupport::CConverterSupport(CConverterDataStore& store) : store_(&store) {
    store_->Load();
    data_available_ = store_->HasData();
}

CConverterSupport::~CConverterSupport() { store_->Release(); }

bool CConverterSupport::GetLeadByteTable(UConverter* converter) {
    if (converter == nullptr) return false;
    if (converter == cached_converter_) return table_valid_;
    cached_converter_ = converter;
    UBool starters[256] = {};
    UErrorCode error = U_ZERO_ERROR;
    IcuGetLeadBytes(converter, starters, &error);
    if (U_FAILURE(error)) {
        std::memset(lead_bytes_, 0, sizeof(lead_bytes_));
        table_valid_ = false;
    } else {
        for (int i = 0; i < 256; ++i) lead_bytes_[i] = starters[i] ? 1 : 0;
        table_valid_ = true;
    }
    return table_valid_;
}

bool CConverterSupport::IsLeadByte(UConverter* converter, BYTE byte) {
    return GetLeadByteTable(converter) && lead_bytes_[byte] != 0;
}

void CConverterSupport::ForgetConverter(UConverter* converter) {
    if (converter == nullptr || converter != cached_converter_) return;
    cached_converter_ = nullptr;
    table_valid_ = false;
    std::memset(lead_bytes_, 0, sizeof(lead_bytes_));
}
