#pragma once
// ICU's converter data, loaded once for the whole process and shared by all
// code-page translators through a reference count, and the lead-byte cache
// every translator carries (CConverterSupport).
//
// Where the data come from: a common-data file named by the
// environment variable KELVARA_ICU_DATA, else ICU's data file beside the
// program (named after the linked ICU: icudt72l.dat for ICU 72), is read into
// memory, checked for the common-data
// header and handed to ICU; without such a file ICU's built-in data serve.
// A damaged file is reported with a message box (queued until the user
// interface exists, since the first reference is taken while static objects
// are built) and the built-in data serve.
//
// Memory handed to ICU stays valid for the rest of the process: ICU keeps
// using it and offers no way to take it back.

#include "platform/win_types.h"

#include <unicode/ucnv.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The header search in a data image: the 16-bit header size (at least 128)
// followed by the magic bytes 0xDA 0x27, looked for at offset 4096, then 1024,
// then every multiple of 16 from 0 to 65536. Returns the offset or -1.
std::int64_t FindIcuCommonDataHeader(const BYTE* image, std::size_t size);

// Hands a common-data image to ICU (udata_setCommonData); returns ICU's error.
using IcuCommonDataHandler = UErrorCode (*)(const void* data);
UErrorCode SetIcuCommonData(const void* data);

// One converter-data source with its reference count. The process has one
// (ProcessConverterData); tests build their own.
class CConverterDataStore {
public:
    struct Options {
        std::string data_file;      // empty: no file
        bool builtin_data = true;   // ICU's built-in data may serve
        IcuCommonDataHandler hand_to_icu = SetIcuCommonData;
        // The handler keeps using the image it was given (true for ICU), so
        // the image is never freed once handed over.
        bool handler_keeps_image = true;
    };

    explicit CConverterDataStore(Options options);
    ~CConverterDataStore();
    CConverterDataStore(const CConverterDataStore&) = delete;
    CConverterDataStore& operator=(const CConverterDataStore&) = delete;

    // Take and drop a reference; only the first reference loads anything and
    // only the last one releases what was loaded.
    void Load();
    void Release();
    // Converter data are there: an image was handed to ICU, or ICU's built-in
    // data open converters.
    bool HasData() const;

    int References() const { return references_.load(); }
    // How often the data file was read (it is read once per first reference).
    int FileReads() const { return file_reads_; }
    bool HasImage() const { return image_ != nullptr; }
    // How often an image was freed.
    int ImageReleases() const { return image_releases_; }

private:
    void load_file();
    void release_image();

    Options options_;
    std::atomic<int> references_{0};
    BYTE* image_ = nullptr;       // the file's bytes
    std::size_t image_size_ = 0;
    bool image_handed_ = false;   // the handler holds a pointer into image_
    bool builtin_usable_ = false;
    int file_reads_ = 0;
    int image_releases_ = 0;
};

// The process's store: KELVARA_ICU_DATA or the data file beside the program,
// and ICU's built-in data.
CConverterDataStore& ProcessConverterData();

void LoadConverterData();
void ReleaseConverterData();
bool HasConverterData();

// The first part of every code-page translator: a reference to the converter
// data and a cached lead-byte table of one converter. Belongs to one thread.
class CConverterSupport {
public:
    explicit CConverterSupport(CConverterDataStore& store = ProcessConverterData());
    ~CConverterSupport();
    CConverterSupport(const CConverterSupport&) = delete;
    CConverterSupport& operator=(const CConverterSupport&) = delete;

    // Reads the converter's starter bytes unless it is the cached one; false
    // for a null converter or when ICU refuses the query.
    bool GetLeadByteTable(UConverter* converter);
    bool IsLeadByte(UConverter* converter, BYTE byte);
    // Must be called before a converter is closed: a later converter may be
    // given the same address, and must not inherit its table.
    void ForgetConverter(UConverter* converter);

protected:
    bool data_available_ = false;
    UConverter* cached_converter_ = nullptr;
    BYTE lead_bytes_[256] = {};
    bool table_valid_ = false;

private:
    CConverterDataStore* store_;
};
