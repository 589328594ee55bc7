#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text from outside (the network, the configuration) on its way into a
// message on standard error or output: how it is quoted, how the API key is
// hidden in it, and the checks those need.
namespace smashrequest {

// About this much of an outside text goes into a message.
inline constexpr std::size_t quoted_text_limit = 200;

// `text` between quotation marks, fit for one line of a terminal or the
// journal: quotation marks and backslashes get a backslash; C0 controls, DEL
// and bytes that are not UTF-8 are written \xNN; C1 controls and the
// bidirectional controls (which would turn the rest of the line around)
// \uNNNN. Cut on a character boundary before `limit` bytes of quoted text,
// and then followed by " (cut; N bytes in all)".
std::string quoted_text(std::string_view text, std::size_t limit = quoted_text_limit);

// `text` with the API key `key` replaced by "<vuvad_key>" wherever it
// stands, in any ASCII case: the whole key; its token (what follows the
// first word, the scheme of "Bearer <token>", or the whole key when it is
// one word); and every piece of 8 bytes or more of the token, so that a
// token cut short or echoed in part shows nowhere. A key or token of one or
// two bytes is hidden only where it stands as a word of its own, so that
// ordinary words that hold it stay. A key that is only the scheme word, or
// whose token is, has nothing to hide beyond the whole key.
std::string without_key(std::string text, std::string_view key);

// The offset of the first byte of `text` that is not part of valid UTF-8
// (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF), or
// nothing when all of it is.
std::optional<std::size_t> first_bad_utf8(std::string_view text);

// The first place at or after `from` where `part` stands in `text` when
// ASCII letters are compared without their case; npos when nowhere.
std::size_t find_ignoring_case(std::string_view text, std::string_view part, std::size_t from = 0);

}  // namespace smashrequest
