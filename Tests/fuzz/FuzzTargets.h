// The form-stream fuzz targets, shared by the libFuzzer programs and the corpus replay test.
// Each takes any bytes; a fault of the code under test raises std::logic_error or crashes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::fuzz {
// Binary -> text: only EReadError may come out; a text that parses again converts back to the
// same text.
void BinaryToText(const std::uint8_t* data, std::size_t size);
// Text -> binary: only EParserError may come out; what it makes converts to text and back.
void TextToBinary(const std::uint8_t* data, std::size_t size);
// Components of the test classes from either form; anything read writes and reads again, and
// nothing outlives a failed read.
void ReadComponents(const std::uint8_t* data, std::size_t size);
}  // namespace qx::fuzz
