// A stage card's state, shown by its step badge and the colour of its
// subtitle; Warning is done, with something the user should know.
#pragma once

namespace vexa::ui {

enum class CardState : int { Idle = 0, Running = 1, Done = 2, Failed = 3, Warning = 4 };

}  // namespace vexa::ui
