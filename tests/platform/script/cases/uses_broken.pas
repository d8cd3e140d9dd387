uses 'broken.pas';
begin
end.
