// The text at the start of the library's read-only data.
#pragma once

extern const char kDlmBanner[];
