// Names as the engine keeps them: upper case, hashed once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The 32-bit hash used for every name in the engine (upper-case names only).
uint32_t KsNameHash(std::string_view upperName);

// Upper-cases ASCII a..z only; every other byte is kept.
std::string KsUpperCase(std::string_view text);
