// The three interfaces VexaMember can serve; the number is the mode's own.
#pragma once

namespace vexa {

enum class InterfaceMode : int { Doorlock = 1, Police = 2, Member = 3 };

}  // namespace vexa
