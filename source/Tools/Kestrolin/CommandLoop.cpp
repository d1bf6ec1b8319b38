// Placeholder until the command loop lands.
