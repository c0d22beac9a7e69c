#include "google_drive/sync_commands.hpp"
