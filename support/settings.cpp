#include "support/settings.h"

namespace sonorix {

constinit Settings g_settings;

}  // namespace sonorix
