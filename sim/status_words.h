// The status words the virtual reader puts in the first two reply bytes when
// a command fails: the reader's own words, kept once beside the library
// (vexdrv_reader_words.h) and listed in sim/README.md.
#pragma once
#include "vexdrv_reader_words.h"

namespace vexsim {
namespace sw = vexdrv::reader_words;
}  // namespace vexsim
