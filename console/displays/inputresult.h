#pragma once

// The answer of a one-field input dialog; it counts only when ok is true.
struct InputResult
{
    bool ok = false;
    int value = 0;
};
