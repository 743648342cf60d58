// The list of failed accounts: kept apart from the rest of the synchronisation object so that it
// builds without the object's neighbours.
#include "counter/counter_data_sync.h"

namespace gtquery {

void TCounterDataSync::AppendUnique(std::string& list, const std::string& item) {
    if (list.empty()) {
        list = item;
        return;
    }
    // The surrounding commas keep 12 from matching inside 123.
    if (("," + list + ",").find("," + item + ",") != std::string::npos) return;
    list += "," + item;
}

}  // namespace gtquery
