#include "google_drive/engine.hpp"
