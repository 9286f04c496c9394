/*
 * Packs values into little-endian payloads behind a five-byte header, and unpacks them with a
 * check on every length. A Writer gathers fields and frame() puts the header in front; on the
 * receiving side decodeHeader vets the header first, which gives the payload length to read, and a
 * Reader then takes the fields in the order they were written. A failed read sticks, so a caller
 * can read a whole payload and test done() once.
 */
#include "helper/source/file_stream.h"

#include <cstring>

namespace helper::stream {

Writer& Writer::u8(std::uint8_t v) {
    payload_ += static_cast<char>(v);
    return *this;
}

Writer& Writer::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        // The cast keeps the low byte of each shift, so the order does not depend on the host:
        // 0x0102 becomes 02 01 00 00.
        payload_ += static_cast<char>(v >> (8 * i));
    }
    return *this;
}

Writer& Writer::u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        payload_ += static_cast<char>(v >> (8 * i));
    }
    return *this;
}

Writer& Writer::str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    payload_ += s;
    return *this;
}

std::string Writer::frame(Frame type) const {
    return encodeHeader(type, static_cast<std::uint32_t>(payload_.size())) + payload_;
}

bool Reader::take(std::size_t n, const char** out) {
    // A failed read consumes nothing but latches ok_, so a later, shorter read fails too even if
    // bytes remain.
    if (!ok_ || rest_.size() < n) {
        ok_ = false;
        return false;
    }
    *out = rest_.data();
    rest_.remove_prefix(n);
    return true;
}

std::uint8_t Reader::u8() {
    const char* p;
    return take(1, &p) ? static_cast<std::uint8_t>(*p) : 0;
}

std::uint32_t Reader::u32() {
    const char* p;
    if (!take(4, &p)) {
        return 0;
    }
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        // Without the cast a signed char such as 0x80 would be sign-extended and set all the
        // higher bits.
        v = v << 8 | static_cast<std::uint8_t>(p[i]);
    }
    return v;
}

std::uint64_t Reader::u64() {
    // Two statements fix the order of the reads: the low half comes first in the payload.
    std::uint64_t low = u32();
    std::uint64_t high = u32();
    return ok_ ? low | high << 32 : 0;
}

std::string Reader::str() {
    std::uint32_t n = u32();
    const char* p;
    if (n > kMaxPath || !take(n, &p)) {
        ok_ = false;
        return {};
    }
    return std::string(p, n);
}

std::string encodeHeader(Frame type, std::uint32_t length) {
    std::string h(kHeaderSize, '\0');
    h[0] = static_cast<char>(type);
    for (int i = 0; i < 4; ++i) {
        h[1 + i] = static_cast<char>(length >> (8 * i));
    }
    return h;
}

std::expected<Header, std::string> decodeHeader(const unsigned char (&bytes)[kHeaderSize]) {
    auto type = static_cast<Frame>(bytes[0]);
    switch (type) {
        case Frame::inspection:
        case Frame::entry:
        case Frame::manifestEnd:
        case Frame::progress:
        case Frame::parts:
        case Frame::file:
        case Frame::data:
        case Frame::passEnd:
        case Frame::failure:
            break;
        default:
            return std::unexpected("an unknown frame of type " + std::to_string(bytes[0]));
    }
    std::uint32_t length =
        static_cast<std::uint32_t>(bytes[1]) | static_cast<std::uint32_t>(bytes[2]) << 8 |
        static_cast<std::uint32_t>(bytes[3]) << 16 | static_cast<std::uint32_t>(bytes[4]) << 24;
    // Only data frames may reach 1 MiB; a length equal to the limit still passes.
    std::size_t limit = type == Frame::data ? kMaxData : kMaxFrame;
    if (length > limit) {
        return std::unexpected("a frame of " + std::to_string(length) + " bytes");
    }
    return Header{type, length};
}

std::string partPath(const std::string& installPath, std::size_t index) {
    auto slash = installPath.rfind('/');
    std::string folder = slash == std::string::npos ? "" : installPath.substr(0, slash + 1);
    return folder + (index == 0 ? "install.swm" : "install" + std::to_string(index + 1) + ".swm");
}

}  // namespace helper::stream
