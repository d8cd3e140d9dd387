import "nowhere.js";
