// The XML instance file of the standalone program: read line by line for the
// four tags <name>, </name>, <value>, </value> (not parsed as XML, so exactly
// the lines the tags stand on count), followed by the command-line settings
// as further named parameters and a synthetic frequency grid as the one
// observed spectrum.
#pragma once

#include <string>

namespace velor {

// True when the text reads as a real number in free form (first token).
bool numberq(const std::string& text);

// Number of grid points from FreqMin to FreqMax in steps of FreqStep, with the
// single-precision tolerance that keeps a quotient just below an integer from
// losing the last point. Returns -1 (and a reason) for settings that give no
// usable grid.
long grid_point_count(double freqmin, double freqmax, double step, std::string& why);

// "The frequency grid of <points> points (FreqMin = .., FreqMax = ..,
// FreqStep = ..)": the grid as a size check names it.
std::string grid_description(long points);

// Reads the instance file named by the `in` key and fills the named parameter
// list and the observed-data arrays of `variables`. Stops the run with a
// message on any failure.
void readxmlinstancefile();

}  // namespace velor
