#include "glint/platform/clipboard.hpp"

#include <bit>
#include <utility>

#include "base/siphash.hpp"

namespace glint::platform {

namespace {

// The multiply-rotate hasher of the framework's hash maps.
constexpr uint64_t kSeed = 0xf1357aea2e62a9c5ULL;

uint64_t mix(uint64_t state, uint64_t word) {
    return (state + word) * kSeed;
}

}  // namespace

std::optional<ImageFormat> image_format_from_mime_type(std::string_view mime) {
    static constexpr std::pair<std::string_view, ImageFormat> kNames[] = {
        {"image/png", ImageFormat::Png},  {"image/jpeg", ImageFormat::Jpeg},
        {"image/jpg", ImageFormat::Jpeg}, {"image/webp", ImageFormat::Webp},
        {"image/gif", ImageFormat::Gif},  {"image/svg+xml", ImageFormat::Svg},
        {"image/bmp", ImageFormat::Bmp},  {"image/tiff", ImageFormat::Tiff},
        {"image/tif", ImageFormat::Tiff},
    };
    for (const auto& [name, format] : kNames) {
        if (name == mime) return format;
    }
    return std::nullopt;
}

Image Image::from_bytes(ImageFormat format, std::vector<uint8_t> bytes) {
    uint64_t state = mix(0, bytes.size());
    state = mix(state, base::siphash24(bytes));
    uint64_t id = std::rotl(state, 26);
    return Image{format, std::move(bytes), id};
}

ClipboardItem::ClipboardItem(ClipboardEntry entry) {
    entries.reserve(1);
    entries.push_back(std::move(entry));
}

ClipboardItem ClipboardItem::new_string(std::string text) {
    return ClipboardItem(ClipboardString{std::move(text), std::nullopt});
}

ClipboardItem ClipboardItem::new_string_with_metadata(std::string text, std::string metadata) {
    return ClipboardItem(ClipboardString{std::move(text), std::move(metadata)});
}

ClipboardItem ClipboardItem::new_image(const Image& image) {
    return ClipboardItem(Image(image));
}

std::optional<std::string> ClipboardItem::text() const {
    std::optional<std::string> joined;
    for (const ClipboardEntry& entry : entries) {
        if (const auto* string = std::get_if<ClipboardString>(&entry)) {
            if (!joined) joined.emplace();
            joined->append(string->text);
        }
    }
    return joined;
}

}  // namespace glint::platform
