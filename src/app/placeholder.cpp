// Placeholder so the library has a source until the interface code lands.
