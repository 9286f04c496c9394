// Little-endian fields of on-disk structures (FAT, MBR, GPT, UDF), read and written byte by byte
// whatever the machine's own order.
#pragma once

#include <cstdint>

namespace base {

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t le64(const std::uint8_t* p) {
    return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

/// The low 16, 32 or 64 bits of `v` at `p`.
inline void putLe16(std::uint8_t* p, std::uint64_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void putLe32(std::uint8_t* p, std::uint64_t v) {
    putLe16(p, v);
    putLe16(p + 2, v >> 16);
}

inline void putLe64(std::uint8_t* p, std::uint64_t v) {
    putLe32(p, v);
    putLe32(p + 4, v >> 32);
}

}  // namespace base
