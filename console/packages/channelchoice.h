#pragma once

// The answer of the channel question for one NC program. channel 0 means
// no channel was chosen (the question was closed without an answer).
struct ChannelChoice {
    bool applyAll = false;
    int channel = 0;
};
