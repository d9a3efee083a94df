// Stands in for a facility folder that has no sources yet.
