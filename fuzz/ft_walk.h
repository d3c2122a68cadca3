// Shared by the feature-table targets: every feature of the open table
// looked up by code and by name, with its attribute definitions.
#pragma once

#include <string>

#include "ftable/ftable.h"

namespace fuzz {

inline void walk_open_table() {
  for (const FT_Category& c : FT_Categories()) {
    std::string name;
    int number = 0;
    FT_Get_Cat_Name(name, c.number);
    FT_Get_Cat_Number(c.name, number);
  }
  for (const FT_List_Entry& e : FT_Features_By_Code()) {
    FT_Feature record;
    if (FT_Get_Ftr_By_Ftr_Code(e.key, record) == FT_OK && record.fname[0] != '\0') {
      FT_Feature by_name;
      FT_Get_Ftr_By_Ftr_Name(record.fname, by_name);
    }
    int count = 0;
    int status = 0;
    KTAB_Att_Record tmpl;
    FT_Fetch_Attr(e.key, count, tmpl, status);
  }
}

}  // namespace fuzz
