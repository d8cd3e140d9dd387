uses 'nowhere.pas';
begin
end.
