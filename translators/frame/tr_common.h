// What the two translators do alike around the tool frame: the completion
// file with its note when it cannot be opened, the start of the TAV
// environment from a TESSERA directory, and opening the schema of a
// "schema[.password]" argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Opens the completion file (GUI mode); when it cannot be opened, the note
// "Unable to open status file" goes to the error and log files and the run goes on.
void TR_open_completion();

// "schema" of "schema[.password]": the form shown in messages.
std::string TR_schema_name(const std::string& schema_arg);

// Puts TAVPRD (the TESSERA directory's config/tav.prd) and, when given,
// TAVTMP into the environment and starts TAV with the directory's two message
// files. Returns TAVinit's status.
std::uint32_t TR_start_tav(const std::string& tessera, const std::optional<std::string>& tavtmp);

// Opens the schema with its catalogs and work lists, the work lists read in
// the admin schema. Returns TAVinit_schema's status.
std::uint32_t TR_open_schema(const std::string& schema_arg);
