#pragma once
#include <cstdint>
namespace Drex { inline constexpr uint32_t kMaxValueDepth = 512; }
