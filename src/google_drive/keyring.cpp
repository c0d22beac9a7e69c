#include "google_drive/keyring.hpp"
