// SPDX-License-Identifier: MIT
// Object files described as text: a test, the benchmark or a fuzz seed says
// ktf({obj(1, 1, producer("Tiler", "1.0", "made here")), obj(255, 2, "xx")})
// and gets the bytes.
#ifndef KTF_FIXTURE_H
#define KTF_FIXTURE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

std::string u16(std::uint16_t value);
std::string u32(std::uint32_t value);

// The file header "KTM" and the revision digit.
std::string fileHeader(char revision = '0');

// An object header with the given Size followed by `payload`; the payload
// may be shorter than Size (a file cut short) or absent.
std::string objectHeader(std::uint16_t id, std::uint16_t objectId, std::uint32_t size);
std::string obj(std::uint16_t id, std::uint16_t objectId, const std::string &payload);
std::string objSized(std::uint16_t id, std::uint16_t objectId, std::uint32_t size, const std::string &payload);

// The file header and the objects, one after another.
std::string ktf(std::initializer_list<std::string> objects);

// Writes an object file too large to build in memory: the file header, then
// `count` pieces of bytes, each made by `piece(i)` just before it is written
// (a whole object, or a header or part of a payload). False when the file
// cannot be written.
bool writeKtfFile(const std::string &path, std::size_t count, const std::function<std::string(std::size_t)> &piece);

// `n` bytes of a fixed pattern that changes with `seed`, so that copies out
// of place or order show.
std::string fill(std::size_t n, unsigned seed = 0);

// A text field of `width` bytes, NUL-padded (or cut).
std::string textField(const std::string &text, std::size_t width);

// Payloads of the interpreted records.
std::string producer(const std::string &name, const std::string &version, const std::string &info);
std::string tileData(const std::string &name, std::uint16_t width, std::uint16_t height, std::uint16_t count,
                     const std::string &tiles = std::string());
// A tile export's other fields are fixed: TileID 1, FileType 2, Bank 1,
// TileArray 0, Format 3, Counter -1, From 0, Upto 63, Compression 0.
std::string tileExport(const std::string &label, const std::string &fileName = "TILES.ASM",
                       const std::string &section = "TILESEC");

// Bytes written as hex pairs, blanks ignored: "4B 54 4D 30".
std::string hex(const std::string &pairs);

// The sample object file of the README: a producer, tiles, export settings
// and two deleted objects.
std::string sampleFile();

#endif
