#pragma once

// What libfernwalk.so shows its host; everything else stays inside it.
#define FERNWALK_EXPORT __attribute__((visibility("default")))
