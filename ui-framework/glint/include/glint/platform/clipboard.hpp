// The values that travel through the clipboard: text with optional
// metadata, and encoded images identified by a hash of their bytes.
// Decoding an image into frames is the image module's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace glint::platform {

enum class ImageFormat : uint8_t { Png, Jpeg, Webp, Gif, Svg, Bmp, Tiff };

// Exact, case-sensitive names only: "image/png; charset=x" is no format.
std::optional<ImageFormat> image_format_from_mime_type(std::string_view mime);

// An encoded picture. Its id is computed once from the bytes (not the
// format), so equal bytes share one cache entry within the process.
struct Image {
    ImageFormat format = ImageFormat::Png;
    std::vector<uint8_t> bytes;
    uint64_t id = 0;

    static Image from_bytes(ImageFormat format, std::vector<uint8_t> bytes);
    static Image empty() { return from_bytes(ImageFormat::Png, {}); }

    friend bool operator==(const Image&, const Image&) = default;
};

struct ClipboardString {
    std::string text;
    std::optional<std::string> metadata;

    std::string into_text() && { return std::move(text); }

    friend bool operator==(const ClipboardString&, const ClipboardString&) = default;
};

using ClipboardEntry = std::variant<ClipboardString, Image>;

struct ClipboardItem {
    std::vector<ClipboardEntry> entries;

    ClipboardItem() = default;
    explicit ClipboardItem(ClipboardEntry entry);

    static ClipboardItem new_string(std::string text);
    static ClipboardItem new_string_with_metadata(std::string text, std::string metadata);
    static ClipboardItem new_image(const Image& image);
    static ClipboardItem from_image(Image image) { return ClipboardItem(std::move(image)); }

    // The texts of all string entries joined; none when there is none.
    std::optional<std::string> text() const;

    friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

}  // namespace glint::platform
