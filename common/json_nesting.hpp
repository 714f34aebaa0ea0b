#pragma once

#include <cstddef>

#include "common/bytes.hpp"

namespace tessavue {

// 32 levels: the phone's deepest message is an object holding an array (two levels). Copying,
// writing and comparing a parsed value recurse once per level, so a message nested thousands deep
// would run a thread out of stack long after it was read.
constexpr std::size_t maximumJSONNesting = 32;

// True when no array or object in `text` lies more than `maximumDepth` levels deep (the top-level
// value is level 1). Brackets inside strings do not count. Reads the text once, without recursion
// and before any parser builds a value from it; whether the text is valid JSON is the parser's
// question.
bool jsonNestingWithin(ByteView text, std::size_t maximumDepth = maximumJSONNesting);

}  // namespace tessavue
