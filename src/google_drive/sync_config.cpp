#include "google_drive/sync_config.hpp"
