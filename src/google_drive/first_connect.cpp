#include "google_drive/first_connect.hpp"
