#include "google_drive/sync_loop.hpp"
