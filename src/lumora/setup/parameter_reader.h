// The line model's parameter reader: turns the job's named parameter list
// (module `variables`) into the settings and tables of module `lumoracore`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velor {

// Reads every setting of the line model from the named parameter list:
// frequency ranges and observation settings (with their dust and background
// files), the molecule list and isotopologue tables, the database query
// settings, the component table with its free-parameter map, the distance
// layers and the sub-beam decision. Runs on the process that sets the model
// up; stops the run on bad input.
void getlumoraparameter();

// Occurrences of `substring` in `string`, where the character right after a
// match is skipped before the search goes on (so ",," counts once). An empty
// substring gives 0.
int countsubstring(std::string_view string, std::string_view substring);

// Left-adjusts the text and turns A-Z into lower case; other bytes are kept.
void converstringtolowercase(std::string& stringin);

// Position of the first of lumoracore.moleculenames(1 .. n) equal to `currmol`
// (both left-adjusted, compared as 40-character fields), or 0.
int checkmolnames(int n, std::string_view currmol);

// Distinct values of `vecin` in first-seen order (exact equality).
std::vector<double> removeduplicates(const std::vector<double>& vecin);

// Index of a collision partner (h2 1, p-h2/p_h2 2, o-h2/o_h2 3, e 4, h 5,
// he 6, h+ 7); the name is left-adjusted and lower-cased in place. An unknown
// name writes an error block and gives 0.
int checkcollisionpartner(std::string& localcollname);

}  // namespace velor
