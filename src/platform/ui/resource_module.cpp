// Resource modules: the file is read whole, registered with Qt's resource
// system under a private root just long enough to copy its contents into
// plain tables, and unregistered again. After loading, nothing refers to the
// file or to Qt's resource registry, so lookups work from any thread.
#include "platform/ui/resource_module.h"

#include "platform/files.h"
#include "platform/resource_image.h"
#include "platform/text.h"
#include "platform/ui/ui_internal.h"

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QResource>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace {

// A module bigger than this is refused: ours is a few hundred kilobytes.
constexpr std::int64_t MAX_MODULE_BYTES = 64 * 1024 * 1024;
// Strings longer than this are cut (the program takes at most 200).
constexpr std::size_t MAX_MODULE_STRING = 4096;

// A picture of the module: its PNG bytes as stored, decoded at the first
// lookup (start-up needs one or two of them, not every one), then kept.
class StoredPicture {
public:
    StoredPicture() = default;
    // `size` > 0: an icon, used only when the picture is that many pixels square.
    StoredPicture(QByteArray png, int size) : png_(std::move(png)), size_(size) {}
    // Null when the bytes are not a PNG picture (of the icon's size).
    const QImage* image() const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!decoded_) {
            decoded_ = true;
            QImage image;
            if (image.loadFromData(png_, "PNG") &&
                (size_ <= 0 || (image.width() == size_ && image.height() == size_)))
                image_ = image.convertToFormat(QImage::Format_ARGB32);
            png_ = QByteArray();
        }
        return image_.isNull() ? nullptr : &image_;
    }

private:
    mutable std::mutex mutex_;
    mutable QByteArray png_;
    int size_ = 0;
    mutable bool decoded_ = false;
    mutable QImage image_;
};

struct ModuleContents {
    std::unordered_map<UINT, std::u16string> strings;
    std::unordered_map<UINT, std::string> templates;
    std::unordered_map<UINT, std::string> menus;
    std::map<std::pair<UINT, int>, StoredPicture> icons;  // (id, size)
    std::unordered_map<UINT, StoredPicture> bitmaps;
    // Entries that could not be read or decoded (a damaged compressed
    // entry reads as nothing), by their path inside the module.
    std::vector<std::string> damaged;
};

struct ModuleRegistry {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<const ModuleContents>> modules;
    std::uintptr_t next = 0x30000;
    HMODULE program_module = nullptr;
};

ModuleRegistry& module_registry() {
    static ModuleRegistry r;
    return r;
}

std::shared_ptr<const ModuleContents> find_module(HMODULE module) {
    ModuleRegistry& r = module_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.modules.find(reinterpret_cast<std::uintptr_t>(module));
    return it == r.modules.end() ? nullptr : it->second;
}

bool parse_number(const QString& text, UINT* out) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value > 0xFFFF) return false;
    *out = value;
    return true;
}

// "<number><TAB><text>" lines with \\, \n, \t escapes; bad lines are skipped.
void read_strings(const QByteArray& bytes, ModuleContents& contents) {
    const QString all = QString::fromUtf8(bytes);
    for (const QString& raw : all.split(u'\n')) {
        QString line = raw;
        if (line.endsWith(u'\r')) line.chop(1);
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const qsizetype tab = line.indexOf(u'\t');
        UINT number = 0;
        if (tab <= 0 || !parse_number(line.left(tab), &number)) continue;
        std::u16string text;
        const QString value = line.mid(tab + 1);
        for (qsizetype i = 0; i < value.size() && text.size() < MAX_MODULE_STRING; ++i) {
            char16_t c = value[i].unicode();
            if (c == u'\\' && i + 1 < value.size()) {
                const char16_t next = value[i + 1].unicode();
                if (next == u'n') c = u'\n';
                else if (next == u't') c = u'\t';
                else c = next;
                ++i;
            }
            text.push_back(c);
        }
        contents.strings[number] = std::move(text);
    }
}

bool read_module(const QString& root, ModuleContents& contents) {
    if (!QFile::exists(root + "/module.txt")) return false;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = path.mid(root.size() + 1);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            contents.damaged.push_back(name.toStdString());
            continue;
        }
        const QByteArray bytes = file.readAll();
        // Qt gives an empty read for an entry whose compressed data do not
        // unpack; no entry of a module is empty.
        if (bytes.isEmpty()) {
            contents.damaged.push_back(name.toStdString());
            continue;
        }
        if (name == "strings.txt") {
            read_strings(bytes, contents);
        } else if (name.startsWith("dialogs/") && name.endsWith(".ui")) {
            UINT id = 0;
            if (parse_number(name.mid(8, name.size() - 8 - 3), &id)) contents.templates[id] = bytes.toStdString();
        } else if (name.startsWith("menus/") && name.endsWith(".txt")) {
            UINT id = 0;
            if (parse_number(name.mid(6, name.size() - 6 - 4), &id)) contents.menus[id] = bytes.toStdString();
        } else if (name.startsWith("bitmaps/") && name.endsWith(".png")) {
            UINT id = 0;
            if (parse_number(name.mid(8, name.size() - 8 - 4), &id)) {
                contents.bitmaps.erase(id);
                contents.bitmaps.try_emplace(id, bytes, 0);
            }
        } else if (name.startsWith("icons/") && name.endsWith(".png")) {
            const QString stem = name.mid(6, name.size() - 6 - 4);
            const qsizetype sep = stem.indexOf(u'_');
            UINT id = 0;
            UINT size = 0;
            if (sep <= 0 || !parse_number(stem.left(sep), &id) || !parse_number(stem.mid(sep + 1), &size) ||
                size == 0)
                continue;
            contents.icons.erase({id, static_cast<int>(size)});
            contents.icons.try_emplace({id, static_cast<int>(size)}, bytes, static_cast<int>(size));
        }
    }
    return true;
}

}  // namespace

namespace {

HMODULE register_contents(std::shared_ptr<ModuleContents> contents) {
    ModuleRegistry& r = module_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const std::uintptr_t key = r.next;
    r.next += 4;
    r.modules[key] = std::move(contents);
    return reinterpret_cast<HMODULE>(key);
}

}  // namespace

namespace {
thread_local std::string g_last_error;
}  // namespace

const std::string& LastResourceModuleError() { return g_last_error; }

HMODULE LoadResourceModule(const std::string& path) {
    // The checked open: a FIFO or a device in place of the module is refused
    // (its size reads 0, and a read of it would never end or never start).
    std::string reason;
    const std::optional<std::string> image =
        ReadRegularFile(path, static_cast<std::size_t>(MAX_MODULE_BYTES), &reason);
    if (!image) {
        g_last_error = path + ": " + reason;
        return nullptr;
    }
    HMODULE module = LoadResourceModuleImage(*image);
    if (!module) g_last_error = path + ": " + g_last_error;
    return module;
}

HMODULE LoadResourceModuleImage(const std::string& image) {
    g_last_error.clear();
    if (static_cast<std::int64_t>(image.size()) > MAX_MODULE_BYTES) {
        g_last_error = "larger than " + std::to_string(MAX_MODULE_BYTES) + " bytes";
        return nullptr;
    }
    // Qt trusts every offset of a registered image; a damaged one is refused
    // here like a missing one.
    std::string reason;
    if (!CheckResourceImage(reinterpret_cast<const std::uint8_t*>(image.data()), image.size(), &reason)) {
        g_last_error = "not a resource module: " + reason;
        return nullptr;
    }
    // Qt keeps using the data while they are registered; they live until
    // they are unregistered below.
    const QByteArray data(image.data(), static_cast<qsizetype>(image.size()));
    static std::atomic<unsigned> counter{0};
    const QString root = QString("/kelvara-module-%1").arg(counter.fetch_add(1));
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    if (!QResource::registerResource(bytes, root)) {
        g_last_error = "not a resource module: refused by the resource system";
        return nullptr;
    }
    auto contents = std::make_shared<ModuleContents>();
    const bool ok = read_module(":" + root, *contents);
    QResource::unregisterResource(bytes, root);
    if (!ok) {
        g_last_error = "not a resource module: no module description in it";
        return nullptr;
    }
    return register_contents(std::move(contents));
}

BOOL FreeResourceModule(HMODULE module) {
    ModuleRegistry& r = module_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.modules.erase(reinterpret_cast<std::uintptr_t>(module))) return FALSE;
    if (r.program_module == module) r.program_module = nullptr;
    return TRUE;
}

bool IsResourceModule(HMODULE module) { return find_module(module) != nullptr; }

HMODULE GetResourceModule() {
    ModuleRegistry& r = module_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.program_module;
}

void SetResourceModule(HMODULE module) {
    ModuleRegistry& r = module_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.program_module = module;
}

std::optional<std::u16string> LoadModuleString(HMODULE module, UINT number) {
    const auto contents = find_module(module);
    if (!contents) return std::nullopt;
    auto it = contents->strings.find(number);
    if (it == contents->strings.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> ResourceModuleDamagedEntries(HMODULE module) {
    const auto contents = find_module(module);
    return contents ? contents->damaged : std::vector<std::string>();
}

std::optional<std::string> LoadModuleTemplateText(HMODULE module, UINT id) {
    const auto contents = find_module(module);
    if (!contents) return std::nullopt;
    auto it = contents->templates.find(id);
    if (it == contents->templates.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> LoadModuleMenuText(HMODULE module, UINT id) {
    const auto contents = find_module(module);
    if (!contents) return std::nullopt;
    auto it = contents->menus.find(id);
    if (it == contents->menus.end()) return std::nullopt;
    return it->second;
}

HMODULE GetProgramResources() {
    // Read once; the resources are part of the executable and never change.
    static const HMODULE module = [] {
        auto contents = std::make_shared<ModuleContents>();
        if (!read_module(QStringLiteral(":/program"), *contents)) return HMODULE{nullptr};
        return register_contents(std::move(contents));
    }();
    return module;
}

HICON LoadResourceIcon(HMODULE module, UINT id, int size) {
    const auto contents = find_module(module);
    if (!contents || size < 1 || size > 256) return nullptr;
    auto exact = contents->icons.find({id, size});
    if (exact != contents->icons.end())
        if (const QImage* image = exact->second.image()) return make_icon(*image);
    // The nearest stored size, scaled.
    const QImage* best = nullptr;
    for (const auto& [key, picture] : contents->icons) {
        if (key.first != id) continue;
        const QImage* image = picture.image();
        if (!image) continue;
        if (!best || std::abs(key.second - size) < std::abs(best->width() - size)) best = image;
    }
    if (!best) return nullptr;
    return make_icon(best->scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

bool LoadResourceBitmap(HMODULE module, UINT id, int* width, int* height, std::vector<std::uint32_t>* pixels) {
    const auto contents = find_module(module);
    if (!contents) return false;
    auto it = contents->bitmaps.find(id);
    if (it == contents->bitmaps.end()) return false;
    const QImage* picture = it->second.image();
    if (!picture) return false;
    const QImage& image = *picture;
    if (width) *width = image.width();
    if (height) *height = image.height();
    if (pixels) {
        pixels->clear();
        pixels->reserve(static_cast<std::size_t>(image.width()) * image.height());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            pixels->insert(pixels->end(), line, line + image.width());
        }
    }
    return true;
}
