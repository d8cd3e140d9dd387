Imports "nowhere.vb"
