#pragma once

// RapidJSON 1.1.0 tests its internal stack for room with
// `stackTop_ + n > stackEnd_`, which adds an offset to a null pointer on the
// first push into a fresh stack: undefined behaviour, and clang's sanitizer
// reports it. A Reader or Document whose stack allocator is
// JsonStackAllocator compares the room left instead. Include this header
// before any other use of that allocator.

#include <rapidjson/allocators.h>
#include <rapidjson/internal/stack.h>

#include <cstddef>

namespace smashquery {

struct JsonStackAllocator : rapidjson::CrtAllocator {};

}  // namespace smashquery

template <>
template <typename T>
void rapidjson::internal::Stack<smashquery::JsonStackAllocator>::Reserve(size_t count) {
    if (RAPIDJSON_UNLIKELY(static_cast<std::ptrdiff_t>(sizeof(T) * count) >
                           stackEnd_ - stackTop_)) {
        Expand<T>(count);
    }
}
