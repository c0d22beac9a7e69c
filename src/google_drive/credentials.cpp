#include "google_drive/credentials.hpp"
