#include "google_drive/drive_vault.hpp"
