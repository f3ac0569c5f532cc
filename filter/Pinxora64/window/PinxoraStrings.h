// The filter's texts as the designer reads them. Undo step names and alert texts are keys
// of the bundle's strings table ("!CopyColorToVar!"); its English table, compiled in, gives
// each a plain name, and a key without an entry shows as it stands.
#pragma once

#include <string>

struct AlertRequest;

// Registers the English table with the bundle; once per process, before the first lookup.
void registerPinxoraStrings();
// The bundle's text for `key` (the key itself when the tables lack it).
std::string pinxoraText(const std::string& key);
// The alert as it is shown: message, informative text and button titles looked up.
AlertRequest shownAlert(const AlertRequest& request);
