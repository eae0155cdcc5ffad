/*
 * Keeps the string table and the version data, and looks texts up by binary search. The search
 * needs the rows in ascending id order: a row out of place can hide itself or others.
 */
#include "res/resources.h"

#include <algorithm>

namespace res {

// Strings 40010 to 40017 and 57344 are deliberately absent: they load as empty texts.
const StringEntry kStrings[] = {
    {101, "&About Horalink..."},
    {134, "You must enter a frequency greater than or equal to 1 second."},
    {135, "&Set to the Millisecond"},
    {136, "&History..."},
    {137, "Calibrate &Receiver..."},
    {151, "Last UTC Time Set %H:%M:%S"},
    {61703, "Failed to launch help."},
};
const std::size_t kStringCount = sizeof kStrings / sizeof kStrings[0];

const char* FindString(unsigned id) {
  const StringEntry* end = kStrings + kStringCount;
  // Finds the first id not below the key: 136 lands on its own row, but 140 lands on 151, hence
  // the second comparison.
  const StringEntry* it = std::lower_bound(
      kStrings, end, id, [](const StringEntry& e, unsigned key) { return e.id < key; });
  return (it != end && it->id == id) ? it->text : nullptr;
}

const VersionInfo kVersion = {1, 0, 0, 3, "Horalink", "Veltrane", "Horalink GPS clock synchroniser",
                              "1.0.0.3"};

}  // namespace res
