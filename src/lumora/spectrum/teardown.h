// The line model's free-all routine at the end of a run.
#pragma once

namespace velor {

// Releases every array of modules variables, functioncalling and lumoracore.
// status is set to 0 when at least one array was released and left alone
// otherwise.
void lumoraparamfree(int& status);

}  // namespace velor
