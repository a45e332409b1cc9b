// SPDX-License-Identifier: MIT
// The builder of object files described as text.
#include "tests/support/fixture.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

// Builds object files as byte strings by joining small parts: number helpers write little-endian
// fields, header functions go before payloads, and finished objects are joined behind the file
// header. Only the streaming writer touches the disk, taking its bytes from a callback. The bytes
// depend on the arguments alone, so a test can build again what it expects to find.
std::string u16(std::uint16_t value) {
    std::string bytes(2, '\0');
    bytes[0] = static_cast<char>(value & 0xFF);
    bytes[1] = static_cast<char>(value >> 8);
    return bytes;
}

// The low half goes first: 300 (0x12C) becomes 2C 01 00 00.
std::string u32(std::uint32_t value) {
    return u16(static_cast<std::uint16_t>(value & 0xFFFF)) + u16(static_cast<std::uint16_t>(value >> 16));
}

std::string fileHeader(char revision) { return std::string("KTM") + revision; }

std::string objectHeader(std::uint16_t id, std::uint16_t objectId, std::uint32_t size) {
    return u16(id) + u16(objectId) + u32(size);
}

std::string obj(std::uint16_t id, std::uint16_t objectId, const std::string &payload) {
    return objectHeader(id, objectId, static_cast<std::uint32_t>(payload.size())) + payload;
}

// The header states `size` whatever the payload holds: size 10 with 4 bytes of payload is an
// object cut 6 bytes short.
std::string objSized(std::uint16_t id, std::uint16_t objectId, std::uint32_t size, const std::string &payload) {
    return objectHeader(id, objectId, size) + payload;
}

std::string ktf(std::initializer_list<std::string> objects) {
    std::string file = fileHeader();
    for (const std::string &object : objects)
        file += object;
    return file;
}

bool writeKtfFile(const std::string &path, std::size_t count, const std::function<std::string(std::size_t)> &piece) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const std::string header = fileHeader();
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    for (std::size_t i = 0; ok && i < count; ++i) {
        const std::string bytes = piece(i);
        ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    // fclose stands first so that the file is closed after a failed write too; its result counts
    // because buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

std::string fill(std::size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    std::uint32_t state = 2166136261u ^ seed;
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps at 32 bits, so the pattern is the same on every system.
        state = state * 16777619u + 1u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Text that fills the width gets no NUL after it: "ABCD" in 3 bytes is "ABC", in 6 it is "ABCD"
// and two NULs.
std::string textField(const std::string &text, std::size_t width) {
    std::string field = text.substr(0, width);
    field.resize(width, '\0');
    return field;
}

std::string producer(const std::string &name, const std::string &version, const std::string &info) {
    return textField(name, 30) + textField(version, 10) + textField(info, 80);
}

std::string tileData(const std::string &name, std::uint16_t width, std::uint16_t height, std::uint16_t count,
                     const std::string &tiles) {
    return textField(name, 30) + u16(width) + u16(height) + u16(count) + std::string("\x01\x02\x03\x04", 4) + tiles;
}

// The record is 180 bytes, with the section before the label although the label is the first
// argument. The four-byte literal needs its length given, or the string would end at its 00.
std::string tileExport(const std::string &label, const std::string &fileName, const std::string &section) {
    return u16(1) + textField(fileName, 128) + std::string(1, '\x02') + textField(section, 20) +
           textField(label, 20) + std::string("\x01\x00\x03\xFF", 4) + u16(0) + u16(63) + std::string(1, '\x00');
}

std::string hex(const std::string &pairs) {
    std::string bytes, digits;
    for (const char c : pairs) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::invalid_argument("hex: not a hex digit");
        digits += c;
        // Digits pair up across blanks, so "4 B" gives the same byte as "4B".
        if (digits.size() == 2) {
            bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
            digits.clear();
        }
    }
    if (!digits.empty())
        throw std::invalid_argument("hex: odd number of digits");
    return bytes;
}

std::string sampleFile() {
    return ktf({obj(1, 1, producer("KTF Sample Maker", "1.0", "A sample object file made by the KTF tools")),
                obj(255, 2, fill(300, 2)),
                obj(2, 3, tileData("Font", 8, 8, 4, fill(4 * 8, 3))),
                obj(3, 4, fill(12, 4)),
                obj(255, 5, fill(64, 5)),
                obj(4, 6, tileExport("FONTTILES"))});
}
