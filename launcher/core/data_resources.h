#pragma once

// Registers the compiled-in game descriptors and the chime (the logic library is static, so its
// resources are registered by the code that reads them). Safe to call any number of times.
void initDataResources();
