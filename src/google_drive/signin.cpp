#include "google_drive/signin.hpp"
