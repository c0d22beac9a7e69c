#include "google_drive/http.hpp"
