#include "google_drive/drive_files.hpp"
