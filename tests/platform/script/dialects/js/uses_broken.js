#include "broken.js"
